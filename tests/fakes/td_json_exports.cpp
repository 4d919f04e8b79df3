// The C entry points of libtdjson that the adapter loads. The log callbacks are accepted and
// ignored: the fake writes no log.
#include <string>

#include "engine.h"

#ifdef _WIN32
#define FAKE_TD_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_TD_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using td_log_message_callback_ptr = void (*)(int verbosity_level, const char* message);
using td_log_fatal_error_callback_ptr = void (*)(const char* error_message);

FAKE_TD_EXPORT int td_create_client_id() { return fake_td::Engine::instance().create_client(); }

FAKE_TD_EXPORT void td_send(int client_id, const char* request) {
  fake_td::Engine::instance().send(client_id, request ? request : "");
}

FAKE_TD_EXPORT const char* td_receive(double timeout) {
  return fake_td::Engine::instance().receive(timeout);
}

// The answer stays valid until the next td_execute on the same thread.
FAKE_TD_EXPORT const char* td_execute(const char* request) {
  static thread_local std::string answer;
  answer = fake_td::Engine::instance().execute(request ? request : "");
  return answer.c_str();
}

FAKE_TD_EXPORT void td_set_log_message_callback(int, td_log_message_callback_ptr) {}

FAKE_TD_EXPORT void td_set_log_fatal_error_callback(td_log_fatal_error_callback_ptr) {}
