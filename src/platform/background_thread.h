// Named background threads that never keep the process alive: they are detached, so the process
// ends when its main thread returns, whatever they are doing. Whatever a body needs must outlive
// it, so callers hand it shared ownership of its state.
#pragma once

#include <functional>
#include <string>

namespace tarvix::platform {

// Starts `body` on a detached thread named `name` (lower case with hyphens, at most 15 bytes).
// An exception escaping the body ends only that thread. Throws std::system_error when no thread
// can be started.
void start_background_thread(const std::string& name, std::function<void()> body);

// Names the calling thread (same rules as above), for threads the caller started itself.
void name_this_thread(const std::string& name);

// The name of the calling thread as the system knows it.
std::string current_thread_name();

}  // namespace tarvix::platform
