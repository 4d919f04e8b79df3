// A fake Telegram Bot API on loopback: answers every "/bot<token>/<method>" with the answer
// scripted for that method (by default {"ok":true,"result":{}}) and records each call. While it
// lives, TARVIX_TELEGRAM_BOT_API_BASE points at it (with a trailing "/", as users may write it).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/loopback_server.h"

namespace tarvix::test {

class FakeBotApi {
 public:
  struct Answer {
    int status = 200;
    std::string body = R"({"ok":true,"result":{}})";
    std::string content_type = "application/json";
    bool hold = false;  // keep the client waiting until the server stops (time-outs)
  };
  struct Call {
    std::string token;
    std::string method;       // Bot API method, e.g. "sendMessage"
    std::string http_method;  // "GET" or "POST"
    std::string content_type;
    std::string body;
    std::multimap<std::string, std::string> params;  // query and form fields
  };

  FakeBotApi();
  void answer(const std::string& method, Answer answer);
  std::vector<Call> calls() const;
  std::vector<std::string> methods() const;  // the methods called, in order
  std::string base_url() const { return server_.base_url(); }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<Call> calls_;
  EnvGuard env_;
  LoopbackServer server_;  // last: stops before the state its handlers use goes away
};

}  // namespace tarvix::test
