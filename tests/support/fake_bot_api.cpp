/*
 * Serves /bot<token>/<method> over GET and POST through one handler. The handler logs the call and
 * replies with the Answer scripted for that method, or with the default one. Answers and the log
 * share a mutex, because handlers run on server threads.
 */
#include "support/fake_bot_api.h"

namespace tarvix::test {

FakeBotApi::FakeBotApi() {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    Call call{req.matches[1], req.matches[2], req.method, req.get_header_value("Content-Type"),
              req.body, {}};
    for (const auto& [name, value] : req.params) call.params.emplace(name, value);
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      if (auto found = answers_.find(call.method); found != answers_.end()) answer = found->second;
    }
    // The hold happens outside the lock, so other calls and answer() can proceed meanwhile.
    if (answer.hold) server_.hold();
    res.status = answer.status;
    res.set_content(answer.body, answer.content_type.c_str());
  };
  const char* route = R"(/bot([^/]*)/([A-Za-z]+))";
  server_.server().Get(route, handle);
  server_.server().Post(route, handle);
  server_.start();
  env_.set("TARVIX_TELEGRAM_BOT_API_BASE", server_.base_url() + "/");
}

void FakeBotApi::answer(const std::string& method, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[method] = std::move(answer);
}

std::vector<FakeBotApi::Call> FakeBotApi::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeBotApi::methods() const {
  std::vector<std::string> out;
  for (const auto& call : calls()) out.push_back(call.method);
  return out;
}

}  // namespace tarvix::test
