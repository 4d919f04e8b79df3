/*
 * Converts microsecond time points to and from ISO 8601 text and epoch seconds. Formatting takes
 * whole-second calendar fields from the C library and appends the fraction itself; parsing reads
 * fixed positions, then an optional fraction and offset, and counts days with days_from_civil, so
 * parsing never depends on the process time zone.
 */
#include "common/iso_time.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace tarvix::common {
namespace {

std::tm utc_fields(TimePoint time) {
  // Flooring keeps times before 1970 on their own second: -1 µs is 23:59:59 of the day before,
  // where truncation would give midnight.
  std::time_t seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  return fields;
}

std::string format_fields(const std::tm& f) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", f.tm_year + 1900,
                f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
  return buffer;
}

// Reads exactly count digits from pos; false, leaving out untouched, when the text is too short or
// one of them is not a digit.
bool read_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long days_from_civil(int y, unsigned m, unsigned d) {
  // Years are counted from March so the leap day ends the year; 1970-01-01 gives y 1969, era 4,
  // yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

TimePoint now() { return std::chrono::time_point_cast<std::chrono::microseconds>(Clock::now()); }

std::string iso_utc(TimePoint time) {
  std::string text = format_fields(utc_fields(time));
  // The remainder is negative before the epoch; adding one second matches the floored fields, so
  // -1 µs prints 23:59:59.999999.
  auto micros = (time.time_since_epoch() % std::chrono::seconds(1)).count();
  if (micros < 0) micros += 1000000;
  if (micros != 0) {
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
    text += fraction;
  }
  return text + "+00:00";
}

std::string iso_utc_seconds(TimePoint time) {
  return format_fields(utc_fields(time)) + "+00:00";
}

std::optional<TimePoint> parse_iso(std::string_view text) {
  int year, month, day, hour, minute, second;
  if (text.size() < 19 || !read_digits(text, 0, 4, year) || text[4] != '-' ||
      !read_digits(text, 5, 2, month) || text[7] != '-' || !read_digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != ' ') || !read_digits(text, 11, 2, hour) ||
      text[13] != ':' || !read_digits(text, 14, 2, minute) || text[16] != ':' ||
      !read_digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  long long micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the sixth are read but dropped, truncating to microseconds; fewer digits are
      // scaled up below, so ".5" gives 500000.
      if (digits < 6) micros = micros * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 6; ++i) micros *= 10;
  }
  long long offset_seconds = 0;
  if (pos < text.size()) {
    if (text[pos] == 'Z' || text[pos] == 'z') {
      ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
      int oh, om;
      // Accepts both "+05:30" and "+0530"; the colon decides where the minutes start and how far
      // pos moves.
      bool colon = pos + 3 < text.size() && text[pos + 3] == ':';
      if (!read_digits(text, pos + 1, 2, oh) || !read_digits(text, pos + (colon ? 4 : 3), 2, om)) {
        return std::nullopt;
      }
      // Local time minus its offset is UTC: "12:00:00+02:00" gives 10:00:00 UTC.
      offset_seconds = (oh * 3600LL + om * 60LL) * (text[pos] == '-' ? -1 : 1);
      pos += colon ? 6 : 5;
    } else {
      return std::nullopt;
    }
  }
  if (pos != text.size()) return std::nullopt;
  long long seconds = days_from_civil(year, static_cast<unsigned>(month),
                                      static_cast<unsigned>(day)) * 86400LL +
                      hour * 3600LL + minute * 60LL + second - offset_seconds;
  return TimePoint(std::chrono::microseconds(seconds * 1000000LL + micros));
}

double epoch_seconds(TimePoint time) {
  return static_cast<double>(time.time_since_epoch().count()) / 1e6;
}

double epoch_seconds_now() { return epoch_seconds(now()); }

// Rounds to the nearest microsecond, so 1.0000004 seconds becomes 1000000 µs.
TimePoint from_epoch_seconds(double seconds) {
  return TimePoint(std::chrono::microseconds(static_cast<long long>(std::llround(seconds * 1e6))));
}

// The same fields as iso_utc_seconds, but in the process's time zone and with no offset appended.
std::string local_iso_seconds(TimePoint time) {
  std::time_t seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  std::tm fields{};
  localtime_r(&seconds, &fields);
  return format_fields(fields);
}

}  // namespace tarvix::common
