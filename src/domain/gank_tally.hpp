#pragma once
// The ganker list of a set of ganks that changes a little at a time: ganks come in as they are
// stored and leave as they fall out of the window, and the tallies of the pilots and groups they
// touch are brought up to date, so the cost of a change follows the ganks changed, not all held.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/gank_state.hpp"
#include "domain/gankers.hpp"

namespace kestrin::domain {

class GankTally {
 public:
  GankTally() = default;
  GankTally(const GankTally&) = delete;
  GankTally& operator=(const GankTally&) = delete;

  // Holds the kill; one held under its killmail id already is replaced.
  void add(const Killmail& kill);
  // Lets the kill of this id go (nothing when none is held).
  void remove(std::int64_t killmail_id);
  // Lets go every kill timed before cutoff (the byte-wise order ganker_list compares in).
  void drop_before(std::string_view cutoff);
  // Lets go every kill whose id is not in `ids` (ascending).
  void keep_only(const std::vector<std::int64_t>& ids);
  void clear();

  std::size_t size() const { return kills_.size(); }
  // The earliest time held (nothing held: nullptr).
  const std::string* earliest_time() const;

  // Exactly ganker_list of the held kills in (time, killmail id) order with an empty cutoff. A
  // row whose tally didn't change since the last call is the object that call gave.
  GankerRows rows(std::uint64_t min_group, const std::unordered_set<std::int64_t>& never);

 private:
  static constexpr std::uint32_t NONE = 0xffffffffu;
  using KillKey = std::pair<std::string, std::int64_t>;  // (time, killmail id)
  // The first 16 bytes of a time, zero-padded, as two big-endian words: times whose prefixes
  // differ are in the prefixes' order, so most comparisons of a kill with a tally's latest need
  // not read the latest kill's key (a look-up far off in memory for every attacker of a kill).
  using TimePrefix = std::pair<std::uint64_t, std::uint64_t>;
  static TimePrefix time_prefix(std::string_view time);
  struct HeldKill {
    TimePrefix prefix;
    std::int64_t system_id = 0;
    double value = 0;
    std::vector<std::uint32_t> touched;                          // the tallies it counts for, each once
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // each (pilot, group) of it once
  };
  using Kills = std::map<KillKey, HeldKill>;
  struct Tally {
    GankerKind kind = GankerKind::Pilot;
    std::int64_t id = 0;
    std::uint64_t kills = 0;
    // The sum of its kills' values (exact, so in any order) and the key of its latest kill;
    // `stale` once the latest went while others stay, until the next pass over the held kills.
    IskSum value;
    const KillKey* last = nullptr;
    TimePrefix last_prefix;  // of last's time
    bool stale = false;
    std::vector<std::pair<std::int64_t, std::uint32_t>> systems;  // by system id: kills there
    // Changes to `systems` not made yet, (system id, +1 or -1) in the order they came: while no
    // row keeps its systems in order, a kill only notes its system here, and the notes are
    // summed into `systems` once there are more of them than it has entries, or a row needs
    // them. (Finding each kill's place in `systems` at once cost most of a whole read.)
    std::vector<std::pair<std::int64_t, std::int32_t>> pending;
    // The same in a row's order, kept up to date once a row was built (a tally never shown, or
    // all the kills read at once, are sorted when a row is first built instead).
    std::vector<std::pair<std::int64_t, std::uint64_t>> by_kills;
    bool by_kills_kept = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> members;  // pilots: (group, kills in it)
    std::uint64_t pilots = 0;                                      // groups: the pilots seen in them
    // Its row as rows() last built it, and whether that row and its place in the order still
    // hold: a change since marks them, and rows() takes only the marked again (a row only when
    // it is shown).
    std::shared_ptr<const Ganker> row;
    bool row_changed = false;
    bool ranked = false;  // in ranked_, at the place it still holds
  };

  std::uint32_t tally_of(GankerKind kind, std::int64_t id);
  void count(std::uint32_t t, const Kills::value_type& node, int step);
  void pair(std::uint32_t pilot, std::uint32_t group, int step);
  void unhold(Kills::iterator it);
  void mark_stale(Tally& tally);
  // Sums the tally's pending system notes into its systems.
  static void settle(Tally& tally);
  // Takes the latest kill of every stale tally again, in one pass over the kills.
  void refresh();
  // Marks the tally's row, and its place in the order (its kills or latest kill change).
  void row_changes(std::uint32_t t);
  void rank_changes(std::uint32_t t);
  // Whether tally x comes before tally y on the list.
  bool before(std::uint32_t x, std::uint32_t y) const;

  Kills kills_;
  std::unordered_map<std::int64_t, Kills::iterator> by_id_;
  std::vector<Tally> tallies_;
  std::size_t stale_ = 0;
  std::vector<std::uint32_t> ranked_;  // the rows of the last rows() in order (some since marked)
  std::unordered_map<std::int64_t, std::uint32_t> pilots_, alliances_, corps_;
};

}  // namespace kestrin::domain
