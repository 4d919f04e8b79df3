// Stored times shown to the user: day/month/year and hour:minute in the computer's time zone.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/iso_time.h"

namespace tarvix::dashboard {

// Reads ISO 8601 as the database holds it: a date alone, or a date and a time separated by "T"
// or a blank, with optional seconds, fraction and offset ("Z" or ±HH:MM / ±HHMM). A time
// without an offset is UTC. Nothing when the text is not such a time.
std::optional<std::chrono::sys_seconds> read_stored_time(std::string_view text);

// "—" for an absent or empty value; "dd/mm/YYYY HH:MM" in local time for a readable one; any
// other text unchanged. The page's br_datetime filter.
std::string format_brazil_datetime(const std::optional<std::string>& value);

// The instant as SQLite's CURRENT_TIMESTAMP writes it ("YYYY-MM-DD HH:MM:SS", UTC), so that
// queries compare with a given "now" exactly as they would with 'now'.
std::string sqlite_utc(common::TimePoint time);

}  // namespace tarvix::dashboard
