#pragma once
// Sharing a system's planets out among the pilots, and the names and type ids of planets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::domain {

// "{system} {index in roman numerals}", or the system name alone for an index below 1.
std::string planet_name(std::string_view system, std::int64_t celestial_index);
// The type id of a planet-type word (exact match), or nothing.
std::optional<std::int64_t> planet_type_from_name(std::string_view word);

// Pairs of (pilot index, planet index) in the order they were made: round by round the pilots
// (most colonies first) each take their best planet not yet taken, worth more than 0 to them,
// with no planet taking more than its fair share of pilots.
std::vector<std::pair<std::uint64_t, std::uint64_t>> assign_planets(const std::vector<std::uint64_t>& counts,
                                                                    const std::vector<std::vector<double>>& values);

}  // namespace kestrin::domain
