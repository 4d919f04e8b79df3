// Times the program writes itself: ISO 8601 in UTC with the offset "+00:00", with a fraction of
// seconds only when it is not zero; and seconds since the epoch.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarvix::common {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::microseconds>;

TimePoint now();

// "YYYY-MM-DDTHH:MM:SS+00:00", or with ".ffffff" when the microseconds are not zero.
std::string iso_utc(TimePoint time);

// Whole seconds only: "YYYY-MM-DDTHH:MM:SS+00:00".
std::string iso_utc_seconds(TimePoint time);

// Reads ISO 8601 ("YYYY-MM-DDTHH:MM:SS[.f][Z|±HH:MM]", "T" or a space); a time without offset
// is taken as UTC. Nothing when the text is not such a time.
std::optional<TimePoint> parse_iso(std::string_view text);

// Seconds since the epoch with fraction.
double epoch_seconds(TimePoint time);
double epoch_seconds_now();

TimePoint from_epoch_seconds(double seconds);

// Local wall-clock "YYYY-MM-DDTHH:MM:SS" (the process's time zone).
std::string local_iso_seconds(TimePoint time);

}  // namespace tarvix::common
