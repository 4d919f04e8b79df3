// A bound on the alert deliveries under way at once on the monitor's event loop. A crash can
// only repeat what was in flight, so the bound is also the most a crash re-delivers.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>

namespace tarvix::monitor {

// Used on one executor only; waiters are served in arrival order.
class DeliverySlots {
 public:
  explicit DeliverySlots(std::size_t count) : free_(count) {}

  // Holds one slot until destroyed.
  class Lease {
   public:
    explicit Lease(DeliverySlots* owner) : owner_(owner) {}
    Lease(Lease&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (owner_) owner_->release();
    }

   private:
    DeliverySlots* owner_;
  };

  asio::awaitable<Lease> acquire() {
    if (free_ > 0 && waiters_.empty()) {
      --free_;
      co_return Lease(this);
    }
    auto turn = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                     asio::steady_timer::time_point::max());
    waiters_.push_back(turn);
    std::error_code woken;
    co_await turn->async_wait(asio::redirect_error(asio::use_awaitable, woken));
    // release() handed this waiter its slot before waking it.
    co_return Lease(this);
  }

 private:
  void release() {
    if (waiters_.empty()) {
      ++free_;
      return;
    }
    auto next = waiters_.front();
    waiters_.pop_front();
    next->cancel();
  }

  std::size_t free_;
  std::deque<std::shared_ptr<asio::steady_timer>> waiters_;
};

}  // namespace tarvix::monitor
