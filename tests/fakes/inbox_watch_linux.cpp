#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "inbox_watch.h"

namespace fake_td {

// A file that does not exist yet is found through its folder's watch; once it exists the file
// itself is watched, so writes to its neighbours (a database beside the inbox) wake nobody.
struct InboxWatch::State {
  int fd = -1;
  std::mutex mutex;
  std::vector<std::string> missing;  // added paths without a file watch yet
  std::vector<int> folder_watches;

  // Watches every missing file that exists by now; folders watched only for them are dropped
  // once none is missing.
  void watch_files() {
    std::lock_guard lock(mutex);
    for (auto it = missing.begin(); it != missing.end();) {
      if (inotify_add_watch(fd, it->c_str(), IN_MODIFY | IN_CLOSE_WRITE) >= 0) {
        it = missing.erase(it);
      } else {
        const std::string folder = std::filesystem::path(*it).parent_path().string();
        const int watch =
            inotify_add_watch(fd, folder.empty() ? "." : folder.c_str(), IN_CREATE | IN_MOVED_TO);
        if (watch >= 0 && std::find(folder_watches.begin(), folder_watches.end(), watch) ==
                              folder_watches.end()) {
          folder_watches.push_back(watch);
        }
        ++it;
      }
    }
    if (!missing.empty()) return;
    for (int watch : folder_watches) inotify_rm_watch(fd, watch);
    folder_watches.clear();
  }
};

InboxWatch::InboxWatch() : state_(std::make_unique<State>()) {
  state_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

InboxWatch::~InboxWatch() {
  if (state_->fd >= 0) ::close(state_->fd);
}

void InboxWatch::add(const std::string& path) {
  {
    std::lock_guard lock(state_->mutex);
    state_->missing.push_back(path);
  }
  state_->watch_files();
}

void InboxWatch::wait(std::chrono::milliseconds limit) {
  if (state_->fd < 0) {
    ::usleep(5000);
    return;
  }
  pollfd ready{state_->fd, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return;
  alignas(inotify_event) char events[4096];
  while (::read(state_->fd, events, sizeof events) > 0) {
  }
  bool missing = false;
  {
    std::lock_guard lock(state_->mutex);
    missing = !state_->missing.empty();
  }
  if (missing) state_->watch_files();
}

}  // namespace fake_td
