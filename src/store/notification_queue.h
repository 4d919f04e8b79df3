// The short-lived queue of native desktop notifications: the monitor process puts alerts in, the
// tray process takes them out and shows them. The two meet only in the database.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarvix::store {

// An entry is worth showing while its age is at most this many seconds.
inline constexpr double NOTIFICATION_LIFETIME_SECONDS = 60.0;

struct QueuedNotification {
  std::string id;  // 32 lower-case hexadecimal digits (a version 4 UUID without hyphens)
  std::string title;
  std::string body;
  double created_at = 0;  // seconds since the epoch, with fraction
};

// Seconds since the epoch; tests pass their own.
using EpochClock = std::function<double()>;
double system_epoch_clock();

// Queues one notification after purging entries older than the lifetime, in one transaction.
// Returns true also when native notifications are off, in which case nothing is written, so the
// caller records the desktop channel as delivered either way. Database failures throw.
bool enqueue_notification(const std::string& title, const std::string& body,
                          const EpochClock& clock = system_epoch_clock);

// Removes every queued entry in one immediate transaction (an entry is returned by exactly one
// take) and returns, oldest first, those still within their lifetime as of after the commit.
// Empty when native notifications are off.
std::vector<QueuedNotification> take_notifications(const EpochClock& clock = system_epoch_clock);

}  // namespace tarvix::store
