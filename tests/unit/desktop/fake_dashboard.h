// A loopback HTTP server standing in for the dashboard: /status answers what the test says (503
// when it says nothing), every POST is recorded and answered 204 without any effect.
#pragma once

#include <httplib.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvix::test {

class FakeDashboard {
 public:
  using StatusAnswer = std::function<std::optional<nlohmann::json>()>;

  explicit FakeDashboard(StatusAnswer answer) : answer_(std::move(answer)) {
    server_.Get("/status", [this](const httplib::Request&, httplib::Response& response) {
      StatusAnswer answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      auto status = answer();
      if (!status) {
        response.status = 503;
        return;
      }
      response.set_content(status->dump(), "application/json");
    });
    server_.Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      posts_.push_back(request.path);
      response.status = 204;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakeDashboard() {
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  void set_status(StatusAnswer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

  std::vector<std::string> posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  StatusAnswer answer_;
  std::vector<std::string> posts_;
};

// The pid a stand-in dashboard wrote into its file, or 0.
inline int pid_in(const std::string& file) {
  std::ifstream in(file);
  int pid = 0;
  in >> pid;
  return pid;
}

}  // namespace tarvix::test
