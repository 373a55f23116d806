/*
 * Turns pasted chain text into stored links: the star map resolves the names, the parsed links are
 * weighed against the stored ones, and the chosen ones are saved one by one. The live links are
 * reloaded before any answer that follows a save, and the answer is always a sentence for the
 * user.
 */
#include "app/chain/chain_import.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/universe/chain_links.hpp"
#include "app/universe/chain_live.hpp"
#include "app/universe/star_map.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"
#include "domain/chain_text.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

std::string import_chain(const std::filesystem::path& db_path, const std::string& text, double now) {
  const StarMapPtr map = star_map();
  if (!map) return "The star map isn't loaded yet.";
  const auto parsed =
      domain::parse_chain_text(text, [&](std::string_view name) { return domain::resolve_chain_system(*map, name); });
  const std::string errors = domain::join(parsed.errors, " ");
  if (parsed.links.empty()) {
    return errors.empty() ? "Nothing to import: paste the text from a chain's Copy button." : errors;
  }
  const auto chosen = domain::links_to_import(parsed.links, load_wh_links(db_path, now), now);
  std::size_t saved = 0;
  std::string failure;
  for (const auto& link : chosen) {
    // The first failed save ends the loop, but links saved before it stay stored. That is why the
    // reload below comes before the failure is returned.
    if (auto r = save_wh_link(db_path, link); !r) {
      failure = r.error();
      break;
    }
    ++saved;
  }
  // The tracker takes the live links for what is stored: without the reload it would see an
  // imported pair as new and write it again without its signatures, code and marks.
  if (saved > 0) reload_links(db_path);
  if (!failure.empty()) return failure;
  std::string out = fmt::format("Imported {} wormhole{}.", saved, saved == 1 ? "" : "s");
  // With 5 links parsed and 3 saved, the answer adds "2 skipped".
  if (saved < parsed.links.size()) {
    out += fmt::format(" {} skipped: expired, or yours is as new.", parsed.links.size() - saved);
  }
  if (!errors.empty()) out += " " + errors;
  return out;
}

std::string import_chain(const std::string& text) {
  return import_chain(core::user_db_path(), text, std::max(0.0, core::now_unix_secs()));
}

}  // namespace kestrin::app
