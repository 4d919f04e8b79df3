/*
 * Parses the ISO 8601 date-times the database stores into UTC seconds, turns them into local
 * "dd/mm/YYYY HH:MM" text, and writes instants in the UTC form SQLite's CURRENT_TIMESTAMP uses.
 * read_stored_time moves one shared position through the text with the digit, character, clock and
 * offset readers. Each reader advances the position only on success, and any failure fails the
 * whole parse. format_brazil_datetime rewrites "Z" into an offset before calling it.
 */
#include "dashboard/page_datetime.h"

#include <ctime>

namespace tarvix::dashboard {
namespace {

// Reads exactly `count` ASCII digits at `pos`, advancing it.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  // Fails without reading when fewer than `count` characters remain; on any failure `pos` and
  // `out` are left as they were.
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

bool valid_date(int year, int month, int day) {
  using namespace std::chrono;
  // year_month_day::ok checks the month range and the day against that month's length, leap years
  // included, so day 29 of month 2 passes only in a leap year; read_stored_time relies on this
  // before it builds sys_days.
  return year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}}
      .ok();
}

// "HH:MM[:SS[.fff…]]" into seconds of the day; the fraction is read and dropped.
bool read_clock(std::string_view text, std::size_t& pos, long long& seconds) {
  int hour = 0, minute = 0, second = 0;
  if (!digits(text, pos, 2, hour) || !expect(text, pos, ':') || !digits(text, pos, 2, minute)) {
    return false;
  }
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!digits(text, pos, 2, second)) return false;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
      // The fraction needs at least one digit after "." or ","; its digits are skipped and never
      // added to the seconds.
      std::size_t start = ++pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
      if (pos == start) return false;
    }
  }
  // Ranges are checked only after reading, so an hour of 24 or a second of 60 is rejected here.
  if (hour > 23 || minute > 59 || second > 59) return false;
  seconds = hour * 3600LL + minute * 60LL + second;
  return true;
}

// "+HH:MM" or "+HHMM" (or with "-") into seconds east of UTC.
bool read_offset(std::string_view text, std::size_t& pos, long long& offset) {
  // The caller has already seen '+' or '-' at `pos`, so this read stays in bounds.
  int sign = text[pos] == '-' ? -1 : 1;
  ++pos;
  int hours = 0, minutes = 0;
  if (!digits(text, pos, 2, hours)) return false;
  if (pos < text.size() && text[pos] == ':') ++pos;
  if (!digits(text, pos, 2, minutes) || hours > 23 || minutes > 59) return false;
  offset = sign * (hours * 3600LL + minutes * 60LL);
  return true;
}

}  // namespace

std::optional<std::chrono::sys_seconds> read_stored_time(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0;
  if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month) ||
      !expect(text, pos, '-') || !digits(text, pos, 2, day) || !valid_date(year, month, day)) {
    return std::nullopt;
  }
  long long clock = 0;
  long long offset = 0;
  // A date alone skips this block with clock and offset at zero, which gives midnight UTC of that
  // day.
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != ' ') return std::nullopt;
    ++pos;
    if (!read_clock(text, pos, clock)) return std::nullopt;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      if (!read_offset(text, pos, offset)) return std::nullopt;
    }
    // Anything left after the clock and optional offset, such as a literal "Z", makes the whole
    // text unreadable.
    if (pos != text.size()) return std::nullopt;
  }
  sys_days date{std::chrono::year{year} / static_cast<unsigned>(month) /
                static_cast<unsigned>(day)};
  // Subtracting the offset turns local clock time into UTC: "12:30:00-03:00" gives clock 45000 and
  // offset -10800, so 55800 s, which is 15:30 UTC that day.
  return sys_seconds{date} + seconds{clock - offset};
}

std::string format_brazil_datetime(const std::optional<std::string>& value) {
  if (!value || value->empty()) return "—";
  std::string text = *value;
  // Every "Z" becomes "+00:00" so read_offset can accept it; the next search starts 6 characters
  // on, past the inserted text.
  for (std::size_t at = text.find('Z'); at != std::string::npos; at = text.find('Z', at + 6)) {
    text.replace(at, 1, "+00:00");
  }
  auto instant = read_stored_time(text);
  if (!instant) return *value;
  std::time_t seconds = instant->time_since_epoch().count();
  std::tm local{};
  // localtime_r uses the process time zone; if it fails, the stored text is shown unchanged.
  if (!localtime_r(&seconds, &local)) return *value;
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%d/%m/%Y %H:%M", &local);
  return buffer;
}

std::string sqlite_utc(common::TimePoint time) {
  std::string iso = common::iso_utc_seconds(time);  // YYYY-MM-DDTHH:MM:SS+00:00
  // Index 10 is the separator between date and time, and the first 19 characters stop just before
  // the offset.
  iso[10] = ' ';
  return iso.substr(0, 19);
}

}  // namespace tarvix::dashboard
