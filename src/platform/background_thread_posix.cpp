#include <pthread.h>

#include <iostream>
#include <thread>

#include "platform/background_thread.h"

namespace tarvix::platform {

void start_background_thread(const std::string& name, std::function<void()> body) {
  std::thread([name, body = std::move(body)] {
    name_this_thread(name);
    try {
      body();
    } catch (const std::exception& error) {
      std::cerr << "Tarefa em segundo plano \"" << name << "\" encerrada: " << error.what()
                << std::endl;
    } catch (...) {
      std::cerr << "Tarefa em segundo plano \"" << name << "\" encerrada." << std::endl;
    }
  }).detach();
}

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
