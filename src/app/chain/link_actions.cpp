/*
 * Carries out the edits of the chain page on the stored wormhole links and answers with a text for
 * the user. Each edit loads the links, changes the rows in wh_links, and calls reload_links after
 * the write has succeeded, so that the live links follow the table. Removing a chain and dropping
 * its wormhole first find the chain that holds the given root, then write inside one transaction.
 * The overloads without a path supply the user database and the clock.
 */
#include "app/chain/link_actions.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "app/chain/signatures.hpp"
#include "app/universe/chain_links.hpp"
#include "app/universe/chain_live.hpp"
#include "app/universe/star_map.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"
#include "domain/chain_cuts.hpp"
#include "domain/chain_moves.hpp"

namespace kestrin::app {

namespace {

// Keeps a clock set before 1970 from giving a negative time.
double clock_now() { return std::max(0.0, core::now_unix_secs()); }

// The pair must be given in its stored order, since the statement doesn't try it the other way
// round.
constexpr const char* DELETE_LINK = "DELETE FROM wh_links WHERE a = ?1 AND b = ?2";

// Chains aren't stored; they are built from the links on each call. The result is a copy because
// the found pointer leads into a local list that ends with this function.
std::optional<domain::Chain> chain_holding(const LinkMap& links, std::int64_t root, double now) {
  std::vector<WhLink> list;
  list.reserve(links.size());
  for (const auto& [key, link] : links) list.push_back(link);
  const auto chains = domain::build_chains(list, now, {root});
  const domain::Chain* chain = domain::find_chain_holding(chains, root);
  if (!chain) return std::nullopt;
  return *chain;
}

}  // namespace

// Works on a copy of the link that is saved at the end. Delete returns early with its own write,
// and an unknown action or a missing signature returns before anything is saved.
std::string apply_link_action(const std::filesystem::path& db_path, std::int64_t a, std::int64_t b,
                              const std::string& action, std::int64_t system, const std::string& sig_id, double now) {
  const StarMapPtr map = star_map();
  // Links are keyed with the smaller id first, so the caller may name the ends in either order: 9
  // and 4 both ways give (4, 9).
  const LinkKey key{std::min(a, b), std::max(a, b)};
  LinkMap links = load_wh_links(db_path, now);
  const auto found = links.find(key);
  if (found == links.end()) return "That link isn't in the chain.";
  WhLink link = found->second;
  std::string answer = "Chain updated.";
  if (action == "delete") {
    auto db = core::open_user_db(db_path);
    if (!db) return db.error();
    if (auto r = db->run(DELETE_LINK, key.first, key.second); !r) return r.error();
    reload_links(db_path);
    return answer;
  }
  if (action == "eol") {
    // A toggle: the first use stores the time of the mark, the next one clears it.
    link.eol_at = link.eol_at ? std::nullopt : std::optional<double>(now);
  } else if (action == "crit") {
    // The answer is chosen before the flag flips, as it depends on the old state. Critical and
    // reduced exclude each other, so setting one here clears the other.
    answer = link.mass_critical ? "Mass mark cleared." : "Marked critical.";
    link.mass_critical = !link.mass_critical;
    link.mass_reduced = false;
  } else if (action == "reduced") {
    answer = link.mass_reduced ? "Mass mark cleared." : "Marked reduced.";
    link.mass_reduced = !link.mass_reduced;
    link.mass_critical = false;
  } else if (action == "fresh") {
    link.mass_critical = false;
    link.mass_reduced = false;
    answer = "Mass mark cleared.";
  } else if (action == "confirm") {
    link.kind = "wormhole";
  } else if (action == "sig") {
    if (system == 0 || sig_id.empty()) return "Pick the signature.";
    const auto sigs = load_signatures(db_path, system, now);
    // The signature may be absent from the stored ones. Its id is still set on the link's side,
    // but the hole's code is set only when the signature has one and the star map, which supplies
    // the wormhole types, is loaded.
    const Signature* picked = domain::find_signature_by_id(sigs, sig_id);
    const std::string code = picked ? picked->code : std::string();
    domain::set_side_signature(link, system, sig_id);
    if (map && !code.empty()) domain::set_link_code(link, code, map->wh_types);
  } else {
    return fmt::format("Unknown link action {}.", action);
  }
  if (auto r = save_wh_link(db_path, link); !r) return r.error();
  reload_links(db_path);
  return answer;
}

std::string apply_link_action(std::int64_t a, std::int64_t b, const std::string& action, std::int64_t system,
                              const std::string& sig_id) {
  return apply_link_action(core::user_db_path(), a, b, action, system, sig_id, clock_now());
}

// A root below 1 and a root that no chain holds get the same answer, so repeating a removal does
// no harm.
std::string remove_chain(const std::filesystem::path& db_path, std::int64_t root, double now) {
  if (root < 1) return "That chain is already gone.";
  const auto chain = chain_holding(load_wh_links(db_path, now), root, now);
  if (!chain) return "That chain is already gone.";
  {
    // The inner block ends the transaction and closes the connection before the links are
    // reloaded. An error return inside it leaves before the commit.
    auto db = core::open_user_db(db_path);
    if (!db) return db.error();
    auto tx = core::Transaction::begin(*db);
    if (!tx) return tx.error();
    for (const auto& link : chain->links) {
      if (auto r = db->run(DELETE_LINK, link.a, link.b); !r) return r.error();
    }
    if (auto r = tx->commit(); !r) return r.error();
  }
  reload_links(db_path);
  const std::size_t n = chain->links.size();
  return fmt::format("Removed the chain, {} {}.", n, n == 1 ? "link" : "links");
}

std::string remove_chain(std::int64_t root) { return remove_chain(core::user_db_path(), root, clock_now()); }

std::string drop_chain_wormhole(const std::filesystem::path& db_path, std::int64_t root, double now) {
  const StarMapPtr map = star_map();
  if (!map) return "The star map isn't loaded yet.";
  if (root < 1) return "That chain is already gone.";
  // The loaded links are kept, not just the chain, because the edge pairs are looked up in them
  // further down.
  const LinkMap links = load_wh_links(db_path, now);
  const auto chain = chain_holding(links, root, now);
  if (!chain) return "That chain is already gone.";
  // The split decides each link's fate: interior links are deleted, while edge links stay and are
  // marked as having lost their wormhole. With neither kind there is nothing to drop, and no write
  // is started.
  const auto split = domain::split_wh_gone_links(chain->links, *map);
  if (split.edge.empty() && split.interior.empty()) return "That chain has no wormhole to drop.";
  {
    auto db = core::open_user_db(db_path);
    if (!db) return db.error();
    auto tx = core::Transaction::begin(*db);
    if (!tx) return tx.error();
    for (const auto& [a, b] : split.interior) {
      if (auto r = db->run(DELETE_LINK, a, b); !r) return r.error();
    }
    for (const auto& pair : split.edge) {
      const auto found = links.find(pair);
      // An edge pair without a loaded link has nothing to mark and is passed over.
      if (found == links.end()) continue;
      WhLink link = found->second;
      domain::mark_wh_gone(link);
      // Writes just the note, so the row's other columns stay as they are.
      if (auto r = db->run("UPDATE wh_links SET note = ?1 WHERE a = ?2 AND b = ?3", link.note, pair.first, pair.second);
          !r) {
        return r.error();
      }
    }
    if (auto r = tx->commit(); !r) return r.error();
  }
  reload_links(db_path);
  return fmt::format("Kept the {}. The wormhole is off this chain.",
                     split.edge.size() == 1 ? "k-space side" : "k-space sides");
}

std::string drop_chain_wormhole(std::int64_t root) {
  return drop_chain_wormhole(core::user_db_path(), root, clock_now());
}

}  // namespace kestrin::app
