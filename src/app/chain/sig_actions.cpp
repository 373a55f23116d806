/*
 * Acts on one system's stored signatures and answers with a sentence for the page, whether the
 * action worked or not. Setting a code checks the text against the star map, writes the signature
 * row, copies the code to the links that carry that signature and then has the links reloaded from
 * the database. Removing works on the signatures that load_signatures marks as missing. The
 * overloads without a path or time supply the user database and the current clock.
 */
#include "app/chain/sig_actions.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/chain/signatures.hpp"
#include "app/universe/chain_links.hpp"
#include "app/universe/chain_live.hpp"
#include "app/universe/star_map.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"
#include "domain/chain_sigs.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

namespace {

double clock_now() { return std::max(0.0, core::now_unix_secs()); }

}  // namespace

// Blank text clears the code and needs no star map; a typed code is normalized first and must be a
// known type, so a refusal comes before any write.
std::string set_signature_code(const std::filesystem::path& db_path, std::int64_t system_id, const std::string& sig_id,
                               const std::string& code_text, double now) {
  const StarMapPtr map = star_map();
  std::string code;
  if (!domain::trim(code_text).empty()) {
    code = domain::normalize_wormhole_code(code_text);
    if (code.empty()) return fmt::format("{} isn't a wormhole code (like B274 or K162).", code_text);
    if (!map) return "The star map isn't loaded yet.";
    if (!map->wh_types.contains(code)) return fmt::format("No wormhole type {} in CCP's data.", code);
  }
  {
    auto db = core::open_user_db(db_path);
    if (!db) return db.error();
    // An UPDATE that matches no row still succeeds, so the count is what tells a vanished
    // signature from a saved one.
    auto count =
        db->query_i64("SELECT COUNT(*) FROM signatures WHERE system_id = ?1 AND sig_id = ?2", system_id, sig_id);
    if (!count || !*count || **count == 0) return "That signature is gone. Paste the scanner again.";
    if (auto r =
            db->run("UPDATE signatures SET code = ?1 WHERE system_id = ?2 AND sig_id = ?3", code, system_id, sig_id);
        !r) {
      return r.error();
    }
  }
  // Only a set code is passed on to links; clearing leaves theirs as they are.
  if (!code.empty() && map) {
    for (auto [key, link] : load_wh_links(db_path, now)) {
      // The a side is tested first: a link with this system as a matches by sig_a only.
      const bool carries = link.a == system_id ? link.sig_a == sig_id : link.b == system_id && link.sig_b == sig_id;
      if (!carries) continue;
      domain::set_link_code(link, code, map->wh_types);
      if (auto r = save_wh_link(db_path, link); !r) return r.error();
    }
  }
  reload_links(db_path);
  return code.empty() ? "Code cleared." : fmt::format("Saved {}.", code);
}

std::string set_signature_code(std::int64_t system_id, const std::string& sig_id, const std::string& code_text) {
  return set_signature_code(core::user_db_path(), system_id, sig_id, code_text, clock_now());
}

std::string remove_missing_signatures(const std::filesystem::path& db_path, std::int64_t system_id, double now) {
  std::vector<std::string> ids;
  for (const auto& s : load_signatures(db_path, system_id, now)) {
    if (s.missing) ids.push_back(s.sig_id);
  }
  std::sort(ids.begin(), ids.end());
  auto db = core::open_user_db(db_path);
  if (!db) return db.error();
  for (const auto& id : ids) {
    if (auto r = db->run("DELETE FROM signatures WHERE system_id = ?1 AND sig_id = ?2", system_id, id); !r) {
      return r.error();
    }
  }
  // One id gives "Removed 1 signature.", none gives "Removed 0 signatures."
  return fmt::format("Removed {} signature{}.", ids.size(), ids.size() == 1 ? "" : "s");
}

std::string remove_missing_signatures(std::int64_t system_id) {
  return remove_missing_signatures(core::user_db_path(), system_id, clock_now());
}

}  // namespace kestrin::app
