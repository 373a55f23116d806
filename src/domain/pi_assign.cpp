// Sharing a system's planets out among the pilots, and the names and type ids of planets.
#include "domain/pi_assign.hpp"

#include <algorithm>
#include <array>
#include <numeric>

namespace kestrin::domain {

// Holds three independent, stateless helpers: two convert planet names and type words, and the
// third hands out planets to pilots. The hand-out is greedy, so an early choice is never taken
// back even if another sharing would be worth more in total. Its result refers to pilots and
// planets by their positions in the caller's lists, which must therefore stay in the same order.
std::string planet_name(std::string_view system, std::int64_t celestial_index) {
  // Must run from largest to smallest with the subtractive pairs included, because the loop below
  // takes the first value that still fits: 14 becomes X then IV, and 9 becomes IX rather than
  // VIIII.
  static constexpr std::array<std::pair<std::int64_t, std::string_view>, 13> NUMERALS = {{{1000, "M"},
                                                                                          {900, "CM"},
                                                                                          {500, "D"},
                                                                                          {400, "CD"},
                                                                                          {100, "C"},
                                                                                          {90, "XC"},
                                                                                          {50, "L"},
                                                                                          {40, "XL"},
                                                                                          {10, "X"},
                                                                                          {9, "IX"},
                                                                                          {5, "V"},
                                                                                          {4, "IV"},
                                                                                          {1, "I"}}};
  std::string out(system);
  if (celestial_index < 1) return out;
  out += ' ';
  for (const auto& [value, numeral] : NUMERALS)
    while (celestial_index >= value) {
      out += numeral;
      celestial_index -= value;
    }
  return out;
}

std::optional<std::int64_t> planet_type_from_name(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, std::int64_t>, 8> TYPES = {{{"Temperate", 11},
                                                                                      {"Ice", 12},
                                                                                      {"Gas", 13},
                                                                                      {"Oceanic", 2014},
                                                                                      {"Lava", 2015},
                                                                                      {"Barren", 2016},
                                                                                      {"Storm", 2017},
                                                                                      {"Plasma", 2063}}};
  for (const auto& [name, id] : TYPES)
    if (name == word) return id;
  return std::nullopt;
}

// For counts 2 and 1 and two planets worth 9 and 5 to both pilots, the cap is 2. Both take the
// first planet in round one, then the first pilot takes the second planet, giving (0,0), (1,0),
// (0,1).
std::vector<std::pair<std::uint64_t, std::uint64_t>> assign_planets(const std::vector<std::uint64_t>& counts,
                                                                    const std::vector<std::vector<double>>& values) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  if (values.empty() || values.front().empty()) return pairs;
  // The first row sets the number of planets for all pilots; a shorter row just offers its pilot
  // fewer.
  const std::size_t n = values.front().size();
  const std::uint64_t total = std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
  // Rounds up, so 7 colonies over 3 planets allow 3 on each.
  const std::uint64_t cap = std::max<std::uint64_t>((total + n - 1) / n, 1);
  std::vector<std::uint64_t> taken_by(n, 0);
  std::vector<std::vector<bool>> taken(counts.size(), std::vector<bool>(n, false));
  std::vector<std::size_t> order(counts.size());
  std::iota(order.begin(), order.end(), 0);
  // The stable sort keeps pilots with equal counts in the caller's order, so the result is
  // repeatable.
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return counts[a] > counts[b]; });
  const std::uint64_t rounds = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  for (std::uint64_t g = 0; g < rounds; ++g) {
    for (auto p : order) {
      if (counts[p] <= g || p >= values.size()) continue;
      const auto& row = values[p];
      std::optional<std::size_t> best;
      for (std::size_t k = 0; k < n && k < row.size(); ++k) {
        if (taken[p][k] || taken_by[k] >= cap || !(row[k] > 0)) continue;
        // Equal worth goes to the planet with fewer pilots so far, and if that is equal too, to
        // the later one.
        if (!best || row[k] > row[*best] || (row[k] == row[*best] && taken_by[k] <= taken_by[*best])) best = k;
      }
      // A pilot with nothing left worth taking gets fewer pairs than their count.
      if (!best) continue;
      taken[p][*best] = true;
      ++taken_by[*best];
      pairs.emplace_back(p, *best);
    }
  }
  return pairs;
}

}  // namespace kestrin::domain
