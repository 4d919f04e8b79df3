// Asking the release feed of this build's channel for a newer version, caching the answer, the
// two opt-in preferences and the background work they allow.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "system/update_result.h"

namespace tarvix::system {

inline constexpr long long UPDATE_CHECK_INTERVAL = 86400;  // seconds between background checks

// Where and as what a check asks. The address and channel are build settings in the running
// application; only tests pass others.
struct UpdateFeed {
  std::string url;
  std::string channel;
  std::filesystem::path ca_bundle;  // the only roots trusted for update traffic
  std::string platform;             // operating_system()
  std::string arch;                 // machine_architecture()
};

// The feed of this build's channel, trusting the CA bundle of the resource folder.
UpdateFeed default_update_feed();

// The feed address with its query: platform, arch and current, in that order.
std::string feed_request_url(const UpdateFeed& feed, const std::string& current_version);

// Asks the feed now, caches the result in `update_last_result`, moves
// `updates_last_scheduled_check` to now and returns the result. Never throws for a failed check:
// that is the "error" result.
UpdateResult check_for_updates(const std::string& current_version);
UpdateResult check_for_updates(const std::string& current_version, const UpdateFeed& feed);

// The cached result, corrected for the running version and channel. No network.
UpdateResult cached_status(const std::string& current_version);
UpdateResult cached_status(const std::string& current_version, const std::string& channel);

struct UpdatePreferences {
  bool notify = false;
  bool automatic = false;
};
UpdatePreferences update_preferences();

// What the background work does beyond reading settings; tests replace both.
struct UpdateTickActions {
  std::function<UpdateResult(const std::string& current_version)> check;
  std::function<std::string(const UpdateResult&)> install;  // install_update
  std::function<double()> now;                              // seconds since the epoch
};
UpdateTickActions default_tick_actions();

// One step of the background work: nothing without an opt-in; otherwise a check once every
// UPDATE_CHECK_INTERVAL (at once when the last one is unknown or in the future).
void scheduled_update_tick(const std::string& current_version);
void scheduled_update_tick(const std::string& current_version, const UpdateTickActions& actions);

// Checks, and with automatic updates on installs a ready new version once per version.
void automatic_update_tick(const std::string& current_version);
void automatic_update_tick(const std::string& current_version, const UpdateTickActions& actions);

// Starts the thread "tarvix-updates": a scheduled tick at once and then every 30 s, failures
// ignored. The thread is detached and never keeps the process alive.
void start_update_worker(const std::string& current_version);

}  // namespace tarvix::system
