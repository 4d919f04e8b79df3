/*
 * Starts a detached, self-naming thread whose escaping exceptions are logged with its name instead
 * of ending the process.
 */
#include "platform/background_thread.h"

#include <iostream>
#include <thread>

namespace tarvix::platform {

void start_background_thread(const std::string& name, std::function<void()> body) {
  // The name and body are captured by value, so the thread owns them after the caller returns.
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

}  // namespace tarvix::platform
