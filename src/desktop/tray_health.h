// Health predicates shared by the dashboard's /status and the tray's indicator.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tarvix::desktop {

// The freshest age a monitor heartbeat may have and still count as connected, in seconds.
inline constexpr double HEARTBEAT_MAX_AGE_SECONDS = 35.0;

// Whether the heartbeat text (seconds since the epoch, decimal) is at most 35 s old at `now`
// (seconds since the epoch; the current time when not given): 0 <= now - value <= 35. Text that
// is not a finite number, "0" and a heartbeat in the future are not fresh.
bool connection_is_fresh(const std::string& raw, std::optional<double> now = std::nullopt);

// The tray's indicator, fail-closed: true exactly when `status` is an object whose `running` and
// `monitor_connected` are the boolean true and whose `monitor_error` is absent or empty (null,
// false, zero, empty text or container). A missing member, `running` given as 1 or "true", or a
// value that is not an object is unhealthy.
bool tray_is_healthy(const nlohmann::json& status);

}  // namespace tarvix::desktop
