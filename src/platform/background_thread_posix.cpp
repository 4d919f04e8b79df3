#include <pthread.h>

#include "platform/background_thread.h"

namespace tarvix::platform {

void name_this_thread(const std::string& name) {
  // The system keeps at most 15 bytes of a thread name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string current_thread_name() {
  char buffer[16] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  return buffer;
}

}  // namespace tarvix::platform
