// The C entry points of libtdjson, as the adapter declares them.
#include <string>

#define FAKE_TD_EXPORT extern "C" __attribute__((visibility("default")))

using td_log_message_callback_ptr = void (*)(int verbosity_level, const char* message);
using td_log_fatal_error_callback_ptr = void (*)(const char* error_message);

FAKE_TD_EXPORT int td_create_client_id() { return 1; }

FAKE_TD_EXPORT void td_send(int, const char*) {}

FAKE_TD_EXPORT const char* td_receive(double) { return nullptr; }

FAKE_TD_EXPORT const char* td_execute(const char*) {
  static thread_local std::string answer =
      R"({"@type":"error","code":400,"message":"The method can't be executed synchronously"})";
  return answer.c_str();
}

FAKE_TD_EXPORT void td_set_log_message_callback(int, td_log_message_callback_ptr) {}

FAKE_TD_EXPORT void td_set_log_fatal_error_callback(td_log_fatal_error_callback_ptr) {}
