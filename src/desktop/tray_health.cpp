#include "desktop/tray_health.h"

#include <charconv>
#include <chrono>
#include <cmath>

namespace tarvix::desktop {
namespace {

std::optional<double> parse_number(const std::string& raw) {
  auto begin = raw.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return std::nullopt;
  auto end = raw.find_last_not_of(" \t\r\n\f\v") + 1;
  const char* first = raw.data() + begin;
  const char* last = raw.data() + end;
  if (*first == '+') ++first;
  double value = 0;
  auto [stop, error] = std::from_chars(first, last, value);
  if (error != std::errc() || stop != last) return std::nullopt;
  return value;
}

double seconds_since_epoch() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool connection_is_fresh(const std::string& raw, std::optional<double> now) {
  auto value = parse_number(raw);
  if (!value || !std::isfinite(*value)) return false;
  double age = now.value_or(seconds_since_epoch()) - *value;
  return age >= 0 && age <= HEARTBEAT_MAX_AGE_SECONDS;
}

}  // namespace tarvix::desktop
