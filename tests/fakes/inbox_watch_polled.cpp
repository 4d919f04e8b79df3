/*
 * Used where no file events exist: add keeps nothing and wait only sleeps for the limit or five
 * milliseconds, whichever is shorter.
 */
#include <algorithm>
#include <thread>

#include "inbox_watch.h"

namespace fake_td {

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(5);
}

struct InboxWatch::State {};

InboxWatch::InboxWatch() = default;
InboxWatch::~InboxWatch() = default;

void InboxWatch::add(const std::string&) {}

void InboxWatch::wait(std::chrono::milliseconds limit) {
  std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(limit, kPollInterval));
}

}  // namespace fake_td
