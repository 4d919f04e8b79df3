// Updates handed from TDLib's receive thread to the event loop and not yet handled there. The
// receive thread waits while there are kCapacity of them, so a flood of updates holds bounded
// memory however far the event loop is behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tarvix::telegram {

class UpdateBacklog {
 public:
  static constexpr std::size_t kCapacity = 1024;

  // Counts one more; waits while the backlog is full, unless `abandoned` turns true (the client
  // is gone and nobody will take them). False when abandoned.
  template <class Abandoned>
  bool enter(Abandoned abandoned) {
    std::unique_lock lock(mutex_);
    while (count_ >= kCapacity) {
      if (abandoned()) return false;
      taken_.wait_for(lock, std::chrono::milliseconds(100));
    }
    ++count_;
    return true;
  }

  // One update was taken by the event loop.
  void leave() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    taken_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable taken_;
  std::size_t count_ = 0;
};

// One update entered in a backlog, left when the slot is destroyed: an update keeps its place
// until the event loop is done with it, not only until it was taken.
class BacklogSlot {
 public:
  explicit BacklogSlot(std::shared_ptr<UpdateBacklog> backlog) : backlog_(std::move(backlog)) {}
  BacklogSlot(BacklogSlot&& other) noexcept = default;
  BacklogSlot& operator=(BacklogSlot&& other) noexcept {
    if (this != &other) {
      release();
      backlog_ = std::move(other.backlog_);
    }
    return *this;
  }
  BacklogSlot(const BacklogSlot&) = delete;
  BacklogSlot& operator=(const BacklogSlot&) = delete;
  ~BacklogSlot() { release(); }

 private:
  void release() {
    if (backlog_) backlog_->leave();
    backlog_.reset();
  }
  std::shared_ptr<UpdateBacklog> backlog_;
};

}  // namespace tarvix::telegram
