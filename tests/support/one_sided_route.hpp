#pragma once
// The one-sided breadth-first route search the gate graph used before its two-sided one, kept
// as the reference its routes are compared with.
#include <cstdint>
#include <optional>
#include <vector>

#include "domain/routes.hpp"

namespace kestrin::test {

// Breadth first from `from` until `to` is discovered, every system keeping the first
// predecessor it was reached from, giving up once more than ROUTE_SEARCH_CAP systems are
// visited: the route found first among equally short ones.
std::optional<std::vector<std::int64_t>> one_sided_route(const domain::GateGraph& graph, std::int64_t from,
                                                         std::int64_t to);

}  // namespace kestrin::test
