#pragma once
// Who has been ganking: the attackers of stored ganks grouped into alliances, player
// corporations and lone pilots, with their kills, pilots, ISK, systems and latest gank; and
// the removal of rows the user's side holds friendly.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/gank_state.hpp"

namespace kestrin::domain {

// NPC corporations have ids 1,000,000 to 1,999,999.
inline bool is_npc_corp(std::int64_t id) { return id >= 1'000'000 && id <= 1'999'999; }

enum class GankerKind { Alliance, Corp, Pilot };

// A sum of ISK values that is the same whatever order they come and go in: each value is taken
// to the nearest 2^-44 ISK and added exactly, and the total is the double nearest that exact
// sum. A running list can then take a kill away or add one older than the rest without going
// over all the others again. A value that isn't a number counts as 0; one beyond 1e16 ISK (far
// above any ship ever lost) as 1e16, so that a billion of them still fit.
class IskSum {
 public:
  void add(double isk) { units_ += units_of(isk); }
  void subtract(double isk) { units_ -= units_of(isk); }
  double value() const { return std::ldexp(static_cast<double>(units_), -FRACTION_BITS); }
  bool operator==(const IskSum&) const = default;

 private:
  __extension__ using Units = __int128;
  static constexpr int FRACTION_BITS = 44;
  static Units units_of(double isk) {
    if (std::isnan(isk)) return 0;
    return static_cast<Units>(std::nearbyint(std::ldexp(std::clamp(isk, -1e16, 1e16), FRACTION_BITS)));
  }
  Units units_ = 0;
};

struct Ganker {
  GankerKind kind = GankerKind::Pilot;
  std::int64_t id = 0;
  std::uint64_t kills = 0;
  std::uint64_t pilots = 0;
  double value = 0.0;
  std::string last;
  std::vector<std::pair<std::int64_t, std::uint64_t>> systems;  // kills descending, then id
  bool operator==(const Ganker&) const = default;
};

// Rows handed out shared: a row that didn't change is the same object from one list to the next.
using GankerRows = std::vector<std::shared_ptr<const Ganker>>;
// Copies of the rows.
std::vector<Ganker> ganker_values(const GankerRows& rows);

// Character id -> (corporation id, alliance id).
using Affiliations = std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>>;

// The rows of the kills timed at or after cutoff: each group (alliance, else non-NPC
// corporation) with at least min_group kills (0 read as 1) and not in never, then each pilot
// neither in never nor seen in a listed group or a group in never. Ordered by kills
// descending, then last descending, then id (an alliance, a corporation and a pilot of one id
// in that order).
std::vector<Ganker> ganker_list(const std::vector<Killmail>& kills, const std::string& cutoff, std::uint64_t min_group,
                                const std::unordered_set<std::int64_t>& never);

// The rows whose id is not friendly, and (for pilots with a known affiliation) whose
// corporation and alliance are not either.
std::vector<Ganker> drop_friendly(const std::vector<Ganker>& rows, const Affiliations& affiliations,
                                  const std::unordered_set<std::int64_t>& friendly);
GankerRows drop_friendly(const GankerRows& rows, const Affiliations& affiliations,
                         const std::unordered_set<std::int64_t>& friendly);

}  // namespace kestrin::domain
