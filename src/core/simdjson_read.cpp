/*
 * Gives 0 for a double or an unsigned value beyond the int64 range, as for non-numbers.
 */
#include "core/simdjson_read.hpp"

namespace kestrin::core {

std::int64_t simdjson_int_or_zero(const simdjson::dom::element& v) {
  std::int64_t out = 0;
  if (v.type() == simdjson::dom::element_type::INT64 && v.get_int64().get(out) == simdjson::SUCCESS) return out;
  return 0;
}

}  // namespace kestrin::core
