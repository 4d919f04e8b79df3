// The process frame of the monitor role: single instance, PID file, command line, configuration,
// then the authorized run on one event loop.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <iostream>

#include "runtime/app_paths.h"
#include "monitor/monitor.h"
#include "monitor/output.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "store/settings.h"

namespace tarvix::monitor {
namespace {

constexpr const char* kUsage = "uso: tarvix --monitor [-h] [--listar-grupos]";
// Thread count of the pool that the AlertProcessor receives.
constexpr int kBotWorkers = 4;

// Removes the PID file when the run ends in any orderly way.
class PidFile {
 public:
  explicit PidFile(std::filesystem::path path) : path_(std::move(path)) {
    // Truncation leaves only this process's id in the file.
    std::ofstream(path_, std::ios::trunc) << platform::current_pid();
  }
  ~PidFile() {
    std::error_code ec;
    // The error_code overload keeps a missing or unremovable file from throwing out of the
    // destructor.
    std::filesystem::remove(path_, ec);
  }
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;

 private:
  std::filesystem::path path_;
};

struct CommandLine {
  bool list_groups = false;
  bool help = false;
  std::string unknown;
};

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  // Starts at index 1, so args[0] is never read as an option; only the first unrecognised argument
  // is kept.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--listar-grupos") line.list_groups = true;
    else if (args[i] == "-h" || args[i] == "--help") line.help = true;
    else if (line.unknown.empty()) line.unknown = args[i];
  }
  return line;
}

void print_help() {
  write_line(std::cout, kUsage);
  write_line(std::cout, "");
  write_line(std::cout, "Vevuzev iz OVI para grupos do Telegram");
  write_line(std::cout, "");
  write_line(std::cout, "opções:");
  write_line(std::cout, "  -h, --help        mostra esta ajuda e sai");
  write_line(std::cout, "  --listar-grupos   lista os grupos acessíveis pela sua conta");
}

int orderly_stop(const std::string& message) {
  write_line(std::cerr, message);
  return 1;
}

// loop.run() returns once no work is left. The workers are joined before done.get(), which
// rethrows any exception from run_authorized out of this function.
int run_client(const Config& config, bool list_only) {
  asio::io_context loop;
  asio::thread_pool workers(kBotWorkers);
  telegram::ClientSettings settings;
  settings.session_dir = runtime::data_dir() / "monitor_bug";
  // The id is narrowed to 32 bits for the client settings.
  settings.api_id = static_cast<std::int32_t>(config.api_id);
  settings.api_hash = config.api_hash;
  auto client = telegram::make_td_telegram_client(loop.get_executor(), settings);
  AlertProcessor processor({*client, config, platform::build_os(), send_bot_alert, workers,
                            std::cout});
  RunContext run(*client, config, processor, std::cout);
  auto done = asio::co_spawn(loop, run_authorized(run, list_only), asio::use_future);
  loop.run();
  workers.join();
  done.get();
  return 0;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  configure_output_encoding();
  // The lock is taken before the PID file and heartbeat are touched, so a second instance changes
  // neither.
  auto lock = platform::FileLock::try_acquire(runtime::data_dir() / ".monitor_bug.lock");
  if (!lock) return orderly_stop("O Vevuzev iz OVI já está em execução.");
  PidFile pid_file(runtime::data_dir() / ".monitor_bug.pid");
  // The heartbeat starts at "0" on every start, help and usage errors included.
  store::set_setting(store::keys::MONITOR_CONNECTION_HEARTBEAT, "0");

  CommandLine line = parse_command_line(args);
  // An unknown argument wins over -h, which is checked only afterwards.
  if (!line.unknown.empty()) {
    write_line(std::cerr, kUsage);
    write_line(std::cerr, "tarvix --monitor: erro: argumento não reconhecido: " + line.unknown);
    return 2;
  }
  if (line.help) {
    print_help();
    return 0;
  }
  Config config;
  try {
    // Only ConfigError becomes an orderly stop; other exceptions leave main.
    config = load_config();
  } catch (const ConfigError& error) {
    return orderly_stop(error.what());
  }
  return run_client(config, line.list_groups);
}

}  // namespace tarvix::monitor
