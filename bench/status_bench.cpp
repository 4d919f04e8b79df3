// The work behind one GET /status, without the network: the route table dispatch, the monitor
// probe (PID file and signal 0) and the settings read, against a database file in a temporary
// folder. bench/status_load.sh measures the same route over HTTP under load.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dashboard/dashboard.h"
#include "dashboard/response_hooks.h"
#include "dashboard/routes.h"
#include "dashboard/supervision.h"
#include "platform/command_runner.h"
#include "store/schema.h"
#include "store/settings.h"

namespace {

using namespace tarvix;

class StatusFixture {
 public:
  StatusFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvix-bench-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    ::setenv("TARVIX_DB_PATH", (folder_ / "monitor_bug.db").c_str(), 1);
    store::init_db();
    store::set_setting(store::keys::MONITOR_CONNECTION_HEARTBEAT, "1700000000");
    store::set_setting(store::keys::MONITOR_NOTIFICATION_ERROR, "Falha no envio de alerta");
    // A PID file naming this process: the probe finds a live "foreign" monitor every time.
    std::ofstream(folder_ / dashboard::PID_FILE_NAME) << ::getpid() << "\n";

    dashboard::SupervisorConfig config;
    config.data_dir = folder_;
    config.monitor_command = {"true"};
    supervisor_ = std::make_unique<dashboard::MonitorSupervisor>(config, commands_);
    dashboard_ = std::make_unique<dashboard::Dashboard>(false, platform::Os::other, *supervisor_,
                                                        commands_, templates_);
    dashboard::register_all_routes(routes_, *dashboard_);
    request_.method = "GET";
    request_.path = "/status";
    request_.headers.emplace("Host", "127.0.0.1:8765");
  }
  ~StatusFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  dashboard::Response status() {
    return dashboard::finish_response(request_, routes_.dispatch(request_));
  }

 private:
  std::filesystem::path folder_;
  platform::SystemCommandRunner commands_;
  dashboard::Templates templates_{"/nonexistent"};
  std::unique_ptr<dashboard::MonitorSupervisor> supervisor_;
  std::unique_ptr<dashboard::Dashboard> dashboard_;
  dashboard::RouteTable routes_;
  dashboard::Request request_;
};

void BM_StatusRoute(benchmark::State& state) {
  StatusFixture fixture;
  for (auto _ : state) {
    auto response = fixture.status();
    benchmark::DoNotOptimize(response.body);
  }
}
BENCHMARK(BM_StatusRoute)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
