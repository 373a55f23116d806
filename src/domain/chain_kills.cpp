/*
 * Tallies killmail records per alliance or corporation and words the dates around them.
 * aggregate_system_kills takes each record's time through kill_time and each party's group through
 * group_of, then ranks the groups. Its cutoff is compared as text, so it must have the same ISO
 * form as killmail_time, which is the form kill_cutoff_text builds.
 */
#include "domain/chain_kills.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "domain/dates.hpp"
#include "domain/json_read.hpp"

namespace kestrin::domain {

namespace {

using GroupKey = std::pair<ActivityKind, std::int64_t>;

bool npc_corporation(std::int64_t id) { return id >= 1000000 && id <= 1999999; }

// The member as an id when it is a JSON integer, else 0.
std::int64_t id_member(const nlohmann::json& object, const char* name) {
  return json_member_i64(object, name).value_or(0);
}

// The alliance when there is one, else a player corporation; nothing for NPCs and blanks.
std::optional<GroupKey> group_of(const nlohmann::json& party) {
  if (!party.is_object()) return std::nullopt;
  // A member of an alliance counts for the alliance alone, never for the corporation too. Missing
  // or non-integer ids arrive as 0 and fail both tests.
  if (const std::int64_t alliance = id_member(party, "alliance_id"); alliance > 0) {
    return GroupKey{ActivityKind::Alliance, alliance};
  }
  const std::int64_t corporation = id_member(party, "corporation_id");
  if (corporation < 1 || npc_corporation(corporation)) return std::nullopt;
  return GroupKey{ActivityKind::Corporation, corporation};
}

// The pointer leads into the record itself and lives as long as the record does; nullptr stands
// for a record without a readable time.
const std::string* kill_time(const nlohmann::json& record) {
  if (!record.is_object()) return nullptr;
  auto it = record.find("killmail_time");
  if (it == record.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

std::vector<GroupActivity> aggregate_system_kills(const std::vector<nlohmann::json>& records, const std::string& cutoff,
                                                  const StructureTest& is_structure) {
  std::vector<GroupActivity> groups;
  std::map<GroupKey, std::size_t> index;
  auto entry = [&](const GroupKey& key) -> GroupActivity& {
    // The index holds positions rather than pointers because groups may move its elements as it
    // grows. For the same reason a returned reference is good only until the next call of entry.
    auto [it, fresh] = index.try_emplace(key, groups.size());
    if (fresh) groups.push_back(GroupActivity{key.first, key.second, 0, 0, 0, {}});
    return groups[it->second];
  };
  auto seen = [](GroupActivity& g, const std::string& time) {
    if (time > g.last_seen) g.last_seen = time;
  };

  for (const auto& record : records) {
    const std::string* time = kill_time(record);
    if (!time || *time < cutoff) continue;
    if (auto attackers = record.find("attackers"); attackers != record.end() && attackers->is_array()) {
      // One set per record: five attackers of the same alliance add one kill, not five.
      std::set<GroupKey> counted;
      for (const auto& attacker : *attackers) {
        const auto key = group_of(attacker);
        if (!key || !counted.insert(*key).second) continue;
        GroupActivity& g = entry(*key);
        ++g.kills;
        seen(g, *time);
      }
    }
    // Losses are counted apart from the attackers, so a group on both sides of one record gets a
    // kill and a loss.
    if (auto victim = record.find("victim"); victim != record.end()) {
      if (const auto key = group_of(*victim)) {
        GroupActivity& g = entry(*key);
        ++g.losses;
        seen(g, *time);
        // Calling an empty std::function throws, so the test is skipped when none was given.
        if (is_structure && is_structure(id_member(*victim, "ship_type_id"))) ++g.structures_lost;
      }
    }
  }
  std::stable_sort(groups.begin(), groups.end(), [](const GroupActivity& x, const GroupActivity& y) {
    const auto score = [](const GroupActivity& g) {
      // One structure lost makes 10 for the structure plus 1 for the loss itself, 11 in all, which
      // outranks ten plain kills. The 64-bit factor keeps the product from wrapping at 32 bits.
      // Groups equal in score and last_seen stay in the order they were first met.
      return 10 * static_cast<std::uint64_t>(g.structures_lost) + g.kills + g.losses;
    };
    if (score(x) != score(y)) return score(x) > score(y);
    return x.last_seen > y.last_seen;
  });
  return groups;
}

std::optional<std::string> latest_kill_time(const std::vector<nlohmann::json>& records) {
  std::optional<std::string> latest;
  for (const auto& record : records) {
    const std::string* time = kill_time(record);
    if (time && (!latest || *time > *latest)) latest = *time;
  }
  return latest;
}

std::string kill_cutoff_text(double now) { return unix_secs_to_date(now - KILLS_LOOK_BACK_SECS) + "T00:00:00Z"; }

std::string kill_age_text(const std::string& time, double now) {
  const auto at = parse_iso_datetime(time);
  if (!at) return {};
  const double hours = std::max(0.0, (now - *at) / 3600.0);
  // The bound is tested before rounding: 47.6 hours still reads "48h ago", while 72 reads "3 days
  // ago". Times ahead of now count as 0 hours.
  if (hours >= 48.0) return fmt::format("{:.0f} days ago", hours / 24.0);
  return fmt::format("{:.0f}h ago", hours);
}

}  // namespace kestrin::domain
