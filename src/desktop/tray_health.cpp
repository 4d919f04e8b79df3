/*
 * Implements the two health predicates. The heartbeat text is parsed strictly as a decimal and
 * compared with the clock. The status object is checked member by member, and anything unexpected
 * counts as unhealthy.
 */
#include "desktop/tray_health.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "common/json_truthiness.h"

namespace tarvix::desktop {
namespace {

// Trims surrounding whitespace and drops one leading '+', which from_chars rejects, then requires
// the rest to parse whole: "12abc" and "" give nothing, " +5 " gives 5.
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

bool is_boolean_true(const nlohmann::json& object, const char* member) {
  auto found = object.find(member);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

double seconds_since_epoch() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool connection_is_fresh(const std::string& raw, std::optional<double> now) {
  auto value = parse_number(raw);
  // from_chars accepts "inf" and "nan", so the isfinite check is what rejects them.
  if (!value || !std::isfinite(*value)) return false;
  double age = now.value_or(seconds_since_epoch()) - *value;
  // Example: now 1000 and heartbeat 970 give age 30, fresh; 960 gives 40, stale; 1010 gives -10,
  // not fresh.
  return age >= 0 && age <= HEARTBEAT_MAX_AGE_SECONDS;
}

bool tray_is_healthy(const nlohmann::json& status) {
  if (!status.is_object()) return false;
  if (!is_boolean_true(status, "running") || !is_boolean_true(status, "monitor_connected")) {
    return false;
  }
  auto error = status.find("monitor_error");
  return error == status.end() || !common::json_truthy(*error);
}

}  // namespace tarvix::desktop
