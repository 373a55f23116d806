/*
 * Turns pasted scanner text into stored signatures, then brings the system's chain links in line
 * with them. merge_signature_paste reads the old rows before it writes, since both the merge and
 * the search for new wormholes compare against them. Next fill_link_signatures gives links without
 * a signature one from the stored list, and the links are loaded again so the later checks see
 * those ids. The mark on returned holes is cleared after any paste, but holes are marked as
 * collapsed only when more than one row was parsed.
 */
#include "app/chain/sig_paste.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "app/chain/signatures.hpp"
#include "app/desktop/toast.hpp"
#include "app/universe/chain_links.hpp"
#include "app/universe/chain_live.hpp"
#include "app/universe/star_map.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"
#include "domain/chain_moves.hpp"
#include "domain/chain_paste.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

namespace {

// The reference lets callers write the signature in place. The link must touch the system: any id
// other than a yields the b side.
std::string& side_signature(WhLink& link, std::int64_t system_id) {
  return link.a == system_id ? link.sig_a : link.sig_b;
}

bool in_wormhole_space(const domain::StarMap& map, std::int64_t id) {
  const domain::SolarSystem* s = domain::system_by_id(map, id);
  return s != nullptr && domain::is_wormhole_space(*s);
}

// Each system's depth in its chain re-rooted at k-space; 0 for systems in no chain.
std::map<std::int64_t, std::uint32_t> chain_depths(const LinkMap& links, const domain::StarMap& map, double now) {
  std::vector<WhLink> list;
  for (const auto& [key, link] : links) list.push_back(link);
  std::map<std::int64_t, std::uint32_t> out;
  for (const auto& chain : domain::build_chains(list, now, {})) {
    // emplace keeps the first depth found, should a system turn up again.
    for (const auto& s : domain::reroot_at_kspace(chain, map).systems) out.emplace(s.id, s.depth);
  }
  return out;
}

std::uint32_t depth_of(const std::map<std::int64_t, std::uint32_t>& depths, std::int64_t id) {
  const auto found = depths.find(id);
  return found == depths.end() ? 0 : found->second;
}

// Gives unfilled links at the system a wormhole signature of the paste; the ids linked.
std::vector<std::string> fill_link_signatures(const std::filesystem::path& db_path, std::int64_t system_id,
                                              const domain::StarMap& map, double now) {
  LinkMap links = load_wh_links(db_path, now);
  const std::vector<Signature> current = load_signatures(db_path, system_id, now);
  const auto depths = chain_depths(links, map, now);
  std::vector<std::string> linked;
  for (auto& [key, link] : links) {
    if (link.a != system_id && link.b != system_id) continue;
    if (!side_signature(link, system_id).empty()) continue;
    // Rebuilt for each link from the system's other links, including those filled earlier in this
    // loop, so that one signature isn't given to two holes. If the link to X already has ABC-123,
    // the link to Y has to choose among the rest.
    std::set<std::string> used;
    for (auto& [other_key, other_link] : links) {
      if (other_key == key || (other_link.a != system_id && other_link.b != system_id)) continue;
      const std::string& sig = side_signature(other_link, system_id);
      if (!sig.empty()) used.insert(sig);
    }
    const std::int64_t other = link.a == system_id ? link.b : link.a;
    const domain::SolarSystem* other_system = domain::system_by_id(map, other);
    const std::string label = other_system ? domain::system_class_label(*other_system) : std::string();
    const auto pick = domain::pick_link_signature(current, used, label, map.wh_types);
    if (!pick) continue;
    // Worked on a copy: if the save fails, the entry in links stays unfilled and the id stays free
    // for a later link.
    WhLink changed = link;
    side_signature(changed, system_id) = *pick;
    const Signature* record = domain::find_signature_by_id(current, *pick);
    std::string code = record ? record->code : std::string();
    const bool exit = domain::is_exit_side(in_wormhole_space(map, system_id), in_wormhole_space(map, other),
                                           depth_of(depths, system_id), depth_of(depths, other));
    if (exit && code.empty()) {
      // The condition on an empty code keeps one that was stored since the list was read. The
      // result is dropped: the link gets K162 even if this update fails.
      if (auto db = core::open_user_db(db_path)) {
        (void)db->run("UPDATE signatures SET code = ?1 WHERE system_id = ?2 AND sig_id = ?3 AND code = ''", "K162",
                      system_id, *pick);
      }
      code = "K162";
    }
    if (!code.empty()) domain::set_link_code(changed, code, map.wh_types);
    if (save_wh_link(db_path, changed)) {
      // Later links see this id as used.
      link = changed;
      linked.push_back(*pick);
    }
  }
  return linked;
}

}  // namespace

std::string merge_signature_paste(const std::filesystem::path& db_path, std::int64_t system_id, const std::string& text,
                                  double now) {
  const std::vector<Signature> parsed = domain::parse_probe_paste(text);
  if (parsed.empty()) return "That paste had no signature rows.";
  const std::vector<Signature> stored = load_signatures(db_path, system_id, now);
  const domain::SignatureMerge merge = domain::merge_signatures(stored, parsed);
  {
    auto db = core::open_user_db(db_path);
    if (!db) return db.error();
    for (const auto& s : merge.merged) {
      // INSERT OR REPLACE rewrites the whole row, so the earlier first_seen is fetched and put
      // back; a new signature, or a failed read, gets now. A signature pasted at 1000 and again at
      // 2000 keeps 1000 as first_seen and has 2000 as its paste time.
      double first_seen = now;
      (void)db->each(
          "SELECT first_seen FROM signatures WHERE system_id = ?1 AND sig_id = ?2",
          [&](const core::Row& row) {
            if (auto v = row.f64(0)) first_seen = *v;
          },
          system_id, s.sig_id);
      // The values go in by position and must follow the table's column order. Every row of a
      // paste gets the same time, which load_signatures relies on to find what the newest paste
      // left out.
      if (auto r = db->run("INSERT OR REPLACE INTO signatures VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)", system_id, s.sig_id,
                           s.grp, s.name, s.signal, s.code, s.note, first_seen, now);
          !r) {
        return r.error();
      }
    }
  }
  // A single row may have been copied for one signature alone, so it says nothing about the
  // others; load_signatures likewise needs two rows.
  const bool full_paste = parsed.size() > 1;
  std::string answer = fmt::format("Saved {} signature(s).", merge.merged.size());
  const auto ids = [](const std::vector<Signature>& sigs) {
    std::vector<std::string> out;
    for (const auto& s : sigs) out.push_back(s.sig_id);
    return domain::join(out, ", ");
  };
  if (full_paste && !merge.gone.empty()) answer += fmt::format(" Not in this paste: {}.", ids(merge.gone));

  const StarMapPtr map = star_map();
  if (map) {
    const auto linked = fill_link_signatures(db_path, system_id, *map, now);
    if (!linked.empty()) {
      reload_links(db_path);
      answer += fmt::format(" Linked {}.", domain::join(linked, ", "));
    }
  }

  LinkMap links = load_wh_links(db_path, now);
  const auto fresh = domain::new_wormhole_signatures(stored, merge.merged);
  if (!fresh.empty()) {
    const std::string joined = domain::join(fresh, ", ");
    answer += fmt::format(" New wormhole: {}.", joined);
    const domain::SolarSystem* here = map ? domain::system_by_id(*map, system_id) : nullptr;
    show_toast("New wormhole", fmt::format("{} in {}.", joined, here ? here->name : std::to_string(system_id)));
  }
  for (const auto& pair : domain::links_back_in_paste(system_id, merge.merged, links)) {
    const auto found = links.find(pair);
    if (found == links.end()) continue;
    // Only this one mark is removed; any other note on the link stays.
    if (found->second.note == "probably-collapsed") found->second.note.clear();
    if (auto r = save_wh_link(db_path, found->second); !r) return r.error();
  }
  if (full_paste) {
    std::vector<std::string> collapsed;
    for (const auto& pair : domain::links_missing_from_paste(system_id, merge.gone, links)) {
      const auto found = links.find(pair);
      // A hole already marked is passed over, so pasting again doesn't toast it a second time.
      if (found == links.end() || found->second.note == "probably-collapsed") continue;
      const std::string sig = side_signature(found->second, system_id);
      domain::mark_probably_collapsed(found->second);
      if (auto r = save_wh_link(db_path, found->second); !r) return r.error();
      collapsed.push_back(sig);
    }
    // Once for all vanished holes, not once per hole.
    if (!collapsed.empty()) {
      const std::string joined = domain::join(collapsed, ", ");
      answer += fmt::format(" Probably collapsed: {}.", joined);
      show_toast("Hole probably collapsed", fmt::format("{} is missing from the scanner.", joined));
    }
  }
  return answer;
}

// Uses the user database and the current time, with a clock before 1970 taken as 0.
std::string paste_signatures(std::int64_t system_id, const std::string& text) {
  return merge_signature_paste(core::user_db_path(), system_id, text, std::max(0.0, core::now_unix_secs()));
}

}  // namespace kestrin::app
