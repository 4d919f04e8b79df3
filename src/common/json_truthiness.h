// Truthiness of a JSON value, as the dashboard's JSON inputs and the tray's health test read it:
// null, false, zero, an empty text and an empty array or object are false; every other value is
// true.
#pragma once

#include <nlohmann/json.hpp>

namespace tarvix::common {

bool json_truthy(const nlohmann::json& value);

}  // namespace tarvix::common
