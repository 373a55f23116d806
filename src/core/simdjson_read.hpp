#pragma once
// Small readers of values in a document parsed by simdjson, shared by the fast page readers.
#include <simdjson.h>

#include <cstdint>

namespace kestrin::core {

// An integer member as the general JSON readers take it: 0 for a float, another kind, or a
// value beyond the signed range.
std::int64_t simdjson_int_or_zero(const simdjson::dom::element& v);

}  // namespace kestrin::core
