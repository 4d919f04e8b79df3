/*
 * Asks the release feed for a newer version, turns its JSON manifest into an UpdateResult, and
 * keeps that result and the time of the last scheduled check in the settings store. Those two
 * settings are the only state shared between the manual check, cached_status and the background
 * work. A detached thread calls scheduled_update_tick every 30 s. That tick does nothing unless
 * notify or automatic is on, and it lets a check through only once per UPDATE_CHECK_INTERVAL.
 * automatic_update_tick then checks, and with automatic updates on it hands a ready new version to
 * the installer once per version.
 */
#include "system/update_check.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <thread>

#include "runtime/app_paths.h"
#include "runtime/release_config.h"
#include "common/http_client.h"
#include "common/iso_time.h"
#include "platform/background_thread.h"
#include "platform/machine.h"
#include "store/settings.h"
#include "system/update_download.h"
#include "system/update_install.h"
#include "system/update_versions.h"

namespace tarvix::system {
namespace {

// One value for both limits: 8000 ms to connect, and after the cast 8 s as the longest wait for
// more data.
constexpr std::chrono::milliseconds kFeedTimeout{8000};
// Only sets how soon a due check is noticed; the 24 h spacing comes from the stored timestamp, not
// from this pause.
constexpr std::chrono::seconds kWorkerPause{30};

// Six decimals, so 12.5 becomes "12.500000"; seconds_or_zero reads this text back.
std::string epoch_text(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", seconds);
  return buffer;
}

// A decimal number of seconds; 0 for anything else.
double seconds_or_zero(const std::string& text) {
  // from_chars must consume the whole text, so "12.5x", "" and "inf" all give 0, which the tick
  // treats as an unknown last check.
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
  return value;
}

// The manifest's version as text; the running version stands in for a missing or false one.
std::string latest_version_of(const nlohmann::json& manifest, const std::string& current_version) {
  // A manifest without a usable version can therefore never look newer than the running one.
  auto found = manifest.find("version");
  if (found == manifest.end() || !json_truthy(*found)) return current_version;
  return json_text(*found);
}

// Returns an empty JSON string rather than null for a missing or falsy member, so the result's
// fields always hold a value.
nlohmann::json member_or_empty(const nlohmann::json& manifest, const char* name) {
  auto found = manifest.find(name);
  if (found == manifest.end() || !json_truthy(*found)) return "";
  return *found;
}

UpdateResult result_from_manifest(const nlohmann::json& manifest, const std::string& current_version,
                                  const std::string& channel, const std::string& checked_at) {
  UpdateResult result;
  result.current_version = current_version;
  result.checked_at = checked_at;
  result.channel = channel;
  std::string latest = latest_version_of(manifest, current_version);
  result.latest_version = latest;
  auto offered = manifest.find("update_available");
  // The feed's flag alone is not enough: a manifest claiming an update whose version is_newer
  // rejects, for example the running version itself, yields "current".
  bool available = offered != manifest.end() && json_truthy(*offered) && is_newer(latest, current_version);
  result.state = available ? "available" : "current";
  result.message = available ? update_available_message(latest) : UPDATE_MESSAGE_CURRENT;
  result.download_url = member_or_empty(manifest, "download_url");
  // Lower-cased because download_with_sha256 reports its digest in lower-case hexadecimal.
  std::string sha256 = json_text(member_or_empty(manifest, "sha256"));
  for (char& c : sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  result.sha256 = sha256;
  // Automatic installation needs both a download address and a digest; either one missing leaves
  // only the notice.
  result.automatic_install_ready =
      json_truthy(result.download_url) && json_truthy(member_or_empty(manifest, "sha256"));
  result.notes = member_or_empty(manifest, "notes");
  return result;
}

// Throws for a network failure, a final address outside HTTPS, a status outside 2xx, a body that
// is not JSON and a JSON value that is not an object; check_for_updates turns all of these into
// the error result.
UpdateResult ask_feed(const UpdateFeed& feed, const std::string& current_version,
                      const std::string& checked_at) {
  common::HttpRequest request;
  request.url = feed_request_url(feed, current_version);
  request.add_header("Accept", "application/json");
  request.add_header("Cache-Control", "no-cache");
  request.add_header("User-Agent", "Tarvix/" + current_version + " (Updater)");
  request.connect_timeout = kFeedTimeout;
  request.idle_timeout = std::chrono::duration_cast<std::chrono::seconds>(kFeedTimeout);
  request.follow_redirects = true;
  // Only the feed's CA bundle is trusted, never the system roots.
  request.trust = common::TlsTrust::only(feed.ca_bundle);
  common::HttpResponse response = common::perform(request);
  // Tested before the status, so a redirect that ended on plain HTTP is refused even when it
  // answered 2xx.
  require_https_answer(response.effective_url);
  common::require_success(response);
  nlohmann::json manifest = nlohmann::json::parse(response.body);  // throws when not JSON
  if (!manifest.is_object()) throw std::runtime_error("manifest is not an object");
  return result_from_manifest(manifest, current_version, feed.channel, checked_at);
}

}  // namespace

UpdateFeed default_update_feed() {
  return UpdateFeed{runtime::UPDATE_URL(), runtime::UPDATE_CHANNEL(), runtime::ca_bundle_path(),
                    operating_system(), platform::machine_architecture()};
}

// The three query values are form-encoded by common::form_encode; the feed URL itself is used as
// given, so it must not already carry a query.
std::string feed_request_url(const UpdateFeed& feed, const std::string& current_version) {
  return feed.url + "?" +
         common::form_encode({{"platform", feed.platform},
                              {"arch", feed.arch},
                              {"current", current_version}});
}

UpdateResult check_for_updates(const std::string& current_version) {
  return check_for_updates(current_version, default_update_feed());
}

UpdateResult check_for_updates(const std::string& current_version, const UpdateFeed& feed) {
  // Taken once before the request, so the success result and the error result carry the same
  // moment.
  std::string checked_at = common::iso_utc(common::now());
  UpdateResult result;
  try {
    // Every std::exception becomes the error result, and that result is stored like a success.
    result = ask_feed(feed, current_version, checked_at);
  } catch (const std::exception&) {
    result = UpdateResult::error(current_version, checked_at);
  }
  // Both settings are written for every check, manual ones included, so a manual check also puts
  // off the next background check by a full interval.
  store::set_setting(store::keys::UPDATE_LAST_RESULT, result.to_json().dump());
  store::set_setting(store::keys::UPDATES_LAST_SCHEDULED_CHECK, epoch_text(common::epoch_seconds_now()));
  return result;
}

UpdateResult cached_status(const std::string& current_version) {
  return cached_status(current_version, runtime::UPDATE_CHANNEL());
}

UpdateResult cached_status(const std::string& current_version, const std::string& channel) {
  // Parsing without exceptions means an empty or damaged setting ends in not_checked instead of
  // throwing.
  nlohmann::json stored =
      nlohmann::json::parse(store::get_setting(store::keys::UPDATE_LAST_RESULT), nullptr, false);
  std::optional<UpdateResult> cached = UpdateResult::from_json(stored);
  if (!cached) return UpdateResult::not_checked(current_version);
  // The running version may have changed since the result was stored, so the cached one is
  // replaced.
  cached->current_version = current_version;
  // A result without a channel counts as "stable"; a result stored under another channel is
  // ignored.
  if (cached->channel.value_or("stable") != channel) return UpdateResult::not_checked(current_version);
  // Example: the cache says 1.3.0 is available and 1.3.0 is now running, so is_newer fails and the
  // entry is reported as current; a missing latest version compares as "0".
  if (cached->available() && !is_newer(cached->latest_version.value_or("0"), current_version)) {
    cached->state = "current";
    cached->message = UPDATE_MESSAGE_CURRENT;
  }
  return *cached;
}

UpdatePreferences update_preferences() {
  // Only the exact text "1" turns a preference on; an empty or absent setting means off.
  return UpdatePreferences{store::get_setting(store::keys::UPDATES_NOTIFY) == "1",
                           store::get_setting(store::keys::UPDATES_AUTOMATIC) == "1"};
}

UpdateTickActions default_tick_actions() {
  // These call the real one-argument paths: network check, guarded installer and wall clock.
  return UpdateTickActions{
      [](const std::string& version) { return check_for_updates(version); },
      [](const UpdateResult& result) { return install_update(result); },
      [] { return common::epoch_seconds_now(); }};
}

void scheduled_update_tick(const std::string& current_version) {
  scheduled_update_tick(current_version, default_tick_actions());
}

void scheduled_update_tick(const std::string& current_version, const UpdateTickActions& actions) {
  UpdatePreferences preferences = update_preferences();
  if (!preferences.notify && !preferences.automatic) return;  // no opt-in, no request at all
  double now = actions.now();
  // An unreadable or absent stored value reads as 0, so the check happens at once.
  double last = seconds_or_zero(store::get_setting(store::keys::UPDATES_LAST_SCHEDULED_CHECK));
  // A last check in the future means the clock went back: check now rather than wait.
  if (last > 0 && last <= now && now - last < UPDATE_CHECK_INTERVAL) return;
  // Stored before the check, so a tick that then throws still waits a full interval instead of
  // retrying every 30 s.
  store::set_setting(store::keys::UPDATES_LAST_SCHEDULED_CHECK, epoch_text(now));
  automatic_update_tick(current_version, actions);
}

void automatic_update_tick(const std::string& current_version) {
  automatic_update_tick(current_version, default_tick_actions());
}

void automatic_update_tick(const std::string& current_version, const UpdateTickActions& actions) {
  UpdatePreferences preferences = update_preferences();
  // Repeated here because this overload can be called without the scheduling gate.
  if (!preferences.notify && !preferences.automatic) return;
  UpdateResult result = actions.check(current_version);
  // With only notify on, the check still runs and refreshes the cached result, but nothing is
  // installed.
  if (!result.available() || store::get_setting(store::keys::UPDATES_AUTOMATIC) != "1") return;
  std::string version = result.latest_version.value_or("");
  if (!result.automatic_install_ready.value_or(false) ||
      store::get_setting(store::keys::UPDATES_AUTO_ATTEMPT) == version) {
    return;
  }
  // Recorded before the attempt, so that no release's installer is started twice by the
  // background work, even when the attempt fails.
  store::set_setting(store::keys::UPDATES_AUTO_ATTEMPT, version);
  std::string message;
  try {
    message = actions.install(result);
  } catch (const UpdateError& error) {
    message = error.what();
  }
  store::set_setting(store::keys::UPDATES_INSTALL_MESSAGE, message);
}

void start_update_worker(const std::string& current_version) {
  // The version is captured by value because the detached thread outlives the caller's string.
  std::thread([current_version] {
    platform::name_this_thread("tarvix-updates");
    while (true) {
      try {
        // The first tick runs as soon as the thread starts, before any pause.
        scheduled_update_tick(current_version);
      } catch (...) {
        // A failed tick is retried on the next one; the 24 h window has already moved on.
      }
      std::this_thread::sleep_for(kWorkerPause);
    }
  }).detach();
}

}  // namespace tarvix::system
