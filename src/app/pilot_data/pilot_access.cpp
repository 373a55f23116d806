/*
 * Keeps the fixed table of scope groups and works out which of them a pilot's login leaves short.
 * A bit table is derived from the groups on first use; scope_groups then marks the granted scopes
 * in a row with the same numbering and compares it with each group's row. Both tables are
 * function-local statics, built once and only read afterwards, so the group pointers handed out
 * stay valid while the program runs.
 */
#include "app/pilot_data/pilot_access.hpp"

#include <unordered_map>

namespace kestrin::app {

const std::vector<ScopeGroup>& SCOPE_GROUPS() {
  static const std::vector<ScopeGroup> groups = {
      {"wallet", "Wallet", "Finances, the wallet tab, and net worth.", {"esi-wallet.read_character_wallet.v1"}},
      {"assets",
       "Assets and orders",
       "Hangars, fittings, contracts, loyalty points, and your market orders.",
       {"esi-assets.read_assets.v1", "esi-markets.read_character_orders.v1", "esi-fittings.read_fittings.v1",
        "esi-contracts.read_character_contracts.v1", "esi-characters.read_loyalty.v1"}},
      {"skills",
       "Skills and clones",
       "The training queue, what you can fly, and jump clones.",
       {"esi-skills.read_skills.v1", "esi-skills.read_skillqueue.v1", "esi-clones.read_clones.v1",
        "esi-clones.read_implants.v1"}},
      {"location",
       "Location",
       "Where you are, for the chain map and the fleet strip.",
       {"esi-location.read_location.v1", "esi-location.read_online.v1", "esi-location.read_ship_type.v1"}},
      {"mining", "Mining ledger", "Ore mined, by day.", {"esi-industry.read_character_mining.v1"}},
      {"window", "Open a market window", "The Open button on flips and the trade ticket.", {"esi-ui.open_window.v1"}},
      {"route", "Set a destination", "Routes can set the autopilot.", {"esi-ui.write_waypoint.v1"}},
      {"fleet",
       "Fleet invite",
       "The flag on the fleet strip invites your other online pilots.",
       {"esi-fleets.read_fleet.v1", "esi-fleets.write_fleet.v1"}},
      {"contacts",
       "Mark gankers in local",
       "Gank Watch sets one gank to -5 (orange) and repeat gankers to -10 (red).",
       {"esi-characters.read_contacts.v1", "esi-characters.write_contacts.v1"}},
  };
  return groups;
}

namespace {

// Every scope the groups need, numbered, and each group's scopes as bits of those numbers: a
// pilot's scopes are looked up once each instead of once for every scope a group needs.
struct GroupScopeBits {
  // Keys are views of the scope text held by SCOPE_GROUPS; the numbers run from 0 without gaps, so
  // they can index the bit rows.
  std::unordered_map<std::string_view, std::size_t> number;
  std::vector<std::vector<bool>> group_needs;  // by group, by scope number
};

const GroupScopeBits& group_scope_bits() {
  static const GroupScopeBits bits = [] {
    GroupScopeBits b;
    for (const auto& g : SCOPE_GROUPS()) {
      // The size before the insert is the next free number, and emplace leaves a scope that is
      // already there alone, so a scope shared by two groups would keep one number. The wallet
      // scope gets 0, the five of assets 1 to 5.
      for (std::string_view s : g.scopes) b.number.emplace(s, b.number.size());
    }
    // This needs a second pass, because each row is as long as the final count of scopes.
    for (const auto& g : SCOPE_GROUPS()) {
      std::vector<bool> needs(b.number.size(), false);
      for (std::string_view s : g.scopes) needs[b.number.at(s)] = true;
      b.group_needs.push_back(std::move(needs));
    }
    return b;
  }();
  return bits;
}

}  // namespace

std::vector<const ScopeGroup*> scope_groups(const std::vector<std::string>& granted, bool all) {
  const auto& groups = SCOPE_GROUPS();
  std::vector<const ScopeGroup*> out;
  if (all) {
    for (const auto& g : groups) out.push_back(&g);
    return out;
  }
  const GroupScopeBits& bits = group_scope_bits();
  std::vector<bool> have(bits.number.size(), false);
  for (const auto& s : granted) {
    // A granted scope that no group needs has no number and is passed over.
    if (auto it = bits.number.find(s); it != bits.number.end()) have[it->second] = true;
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // The rows were pushed in SCOPE_GROUPS order, so one index serves both.
    const auto& needs = bits.group_needs[i];
    bool missing = false;
    // One lacking scope is enough: a login with read_fleet but not write_fleet still gets the
    // fleet group listed.
    for (std::size_t n = 0; n < needs.size() && !missing; ++n) missing = needs[n] && !have[n];
    if (missing) out.push_back(&groups[i]);
  }
  return out;
}

}  // namespace kestrin::app
