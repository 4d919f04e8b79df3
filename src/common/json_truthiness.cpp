/*
 * Maps each nlohmann::json value type to a truth value: numbers are compared with zero in their
 * own stored type, and strings, binary, arrays and objects are true when not empty.
 */
#include "common/json_truthiness.h"

namespace tarvix::common {

bool json_truthy(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return false;
    case Type::boolean:
      return value.get<bool>();
    case Type::number_integer:
      return value.get<std::int64_t>() != 0;
    case Type::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Type::number_float:
      return value.get<double>() != 0.0;
    case Type::string:
      return !value.get_ref<const std::string&>().empty();
    case Type::binary:
      return !value.get_binary().empty();
    case Type::array:
    case Type::object:
      return !value.empty();
  }
  // Reached only for a type none of the cases names; such a value counts as false.
  return false;
}

}  // namespace tarvix::common
