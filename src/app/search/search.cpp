/*
 * Builds the item search page from one query in two separate halves: market types found in local
 * data, and stacks in the stored pilots' hangars, fetched over ESI while the page is being made.
 * The hangar half walks the pilots in stored order, sums a pilot's assets by type, turns the type
 * ids into names and only then filters by the query. A pilot whose hangars fail to load becomes a
 * note and the walk goes on. Both halves return finished HTML, so values are escaped where they
 * enter a fragment and the page inserts the fragments as they are.
 */
#include "app/search/search.hpp"

#include <map>

#include <fmt/format.h>

#include "app/pilot_data/pilot.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/esi/esi.hpp"
#include "core/store.hpp"
#include "domain/text.hpp"
#include "domain/unicode_case.hpp"
#include "domain/url.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

// Reads as 0 when the key is absent or holds something other than an integer, such as a string,
// null or 1.5, so callers need no check of their own.
std::int64_t int_member(const json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
  }
  return 0;
}

std::string market_rows(std::string_view q) {
  const auto types = search_market_types(q, 25);
  std::string rows;
  for (const auto& [id, name] : types) {
    // The name goes out in two encodings: HTML-escaped for the cell and the hidden field,
    // form-encoded for the query of the link. Swapping them would break names that hold quotes or
    // ampersands.
    const std::string escaped = html_escape(name);
    rows += fmt::format(
        "<tr><td>{}</td><td class=\"num\">{}</td><td><a href=\"/market?q={}\">Hubs</a> \u00b7 <form method=\"post\" "
        "action=\"/staples/add\" class=\"inline\"><input type=\"hidden\" name=\"type_id\" value=\"{}\"><input "
        "type=\"hidden\" name=\"name\" value=\"{}\"><button class=\"btn sm\">Staple</button></form></td></tr>",
        escaped, id, domain::urlencode_form_value(name), id, escaped);
  }
  // An empty or one-byte query that finds nothing leaves the table body empty, so the freshly
  // opened page shows no complaint.
  if (q.size() > 1 && types.empty()) {
    // Without the star map there is nothing to search, whatever the name.
    rows += market_types_loaded()
                ? std::string("<tr><td colspan=\"3\">No market type with that name in the local SDE.</td></tr>")
                : "<tr><td colspan=\"3\">" + html_escape(no_market_type_found(q)) + "</td></tr>";
  }
  return rows;
}

std::string hangar_part(std::string_view q) {
  // Item names are lowered the same way further down, so the match ignores case. The length is
  // tested after trimming and before the character file or ESI is touched.
  const std::string needle = domain::to_lower_unicode(domain::trim_unicode(q));
  if (needle.size() < 2) return "<p class=\"muted small\">Type at least two characters to search hangars.</p>";
  auto pilots = core::stored_pilots();
  if (!pilots) return "<p>Couldn't open the character file.</p>";
  if ((*pilots)->empty()) return "<p>" + std::string(NO_PILOTS_HTML) + "</p>";

  std::string rows;
  std::size_t count = 0;
  // Hangars that couldn't be read hold no answer: each says why, and none counts as searched.
  std::vector<std::string> unread;
  std::size_t searched = 0;
  for (const auto& pilot : **pilots) {
    // The limit covers all pilots together. The break in the name loop leaves only that loop; this
    // test then stops the walk before another pilot's assets are requested.
    if (count >= HANGAR_ROW_LIMIT) break;
    if (pilot.needs_relogin) {
      unread.push_back(domain::pilot_line(pilot.name, LOGIN_EXPIRED));
      continue;
    }
    auto client = core::character_esi(pilot.character_id);
    if (!client) {
      unread.push_back(domain::pilot_line(pilot.name, client.error()));
      continue;
    }
    auto assets = core::esi_get_all(*client, fmt::format("/characters/{}/assets", pilot.character_id));
    if (!assets) {
      unread.push_back(domain::pilot_line(pilot.name, assets.error().text()));
      continue;
    }
    // Such a reply adds no note and isn't counted as searched. An empty array does count: that
    // hangar was read and holds nothing.
    if (!*assets || !(*assets)->is_array()) continue;
    ++searched;

    // Stacks of one type are added up wherever they lie, and the ordered map makes a pilot's rows
    // come out by type id.
    std::map<std::int64_t, std::int64_t> totals;
    for (const auto& item : **assets) {
      if (!item.is_object()) continue;
      // Blueprint copies are left out of the totals. An absent flag, or one that isn't a boolean,
      // keeps the item in.
      if (auto bpc = item.find("is_blueprint_copy"); bpc != item.end() && bpc->is_boolean() && bpc->get<bool>())
        continue;
      const std::int64_t quantity = int_member(item, "quantity");
      // A stack counts as at least one: quantities 500, -1 and a missing one give 500 + 1 + 1 =
      // 502.
      totals[int_member(item, "type_id")] += std::max<std::int64_t>(quantity, 1);
    }
    std::vector<std::int64_t> ids;
    for (const auto& [id, total] : totals) ids.push_back(id);
    const auto cache = core::open_static_cache();
    // Names are resolved for the pilot's whole id list in one call, before filtering, because the
    // query can only be compared with a name.
    const auto names =
        resolve_names(*client, ids, [&](const core::EsiClient& c, const std::vector<std::int64_t>& rest) {
          return core::resolve_names_cached(cache, c, rest);
        });
    for (const auto& [id, total] : totals) {
      auto it = names.find(id);
      // A type whose name stays unknown can't be matched, so it is dropped without a note.
      if (it == names.end() || it->second.empty()) continue;
      if (domain::to_lower_unicode(it->second).find(needle) == std::string::npos) continue;
      rows += fmt::format("<tr><td>{}</td><td>{}</td><td class=\"num\">{}</td></tr>", html_escape(pilot.name),
                          html_escape(it->second), fmt_number(static_cast<double>(total), 0));
      if (++count >= HANGAR_ROW_LIMIT) break;
    }
  }
  const std::string notes = note_paragraphs(unread, "bad small");
  // The order of these cases matters. With three pilots, one unread and no match, searched is 2,
  // so the second answer applies; with all three unread the first does. The last empty answer can
  // omit the notes because unread is empty by then.
  if (rows.empty() && searched == 0 && !unread.empty()) return notes + "<p>No pilot's hangars could be read.</p>";
  if (rows.empty() && !unread.empty())
    return notes + "<p>No hangar stack with that name in the hangars that were read.</p>";
  if (rows.empty()) return "<p>No hangar stack with that name.</p>";
  return notes + "<table><thead><tr><th>Pilot</th><th>Item</th><th class=\"num\">Quantity</th></tr></thead><tbody>" +
         rows + "</tbody></table>";
}

}  // namespace

std::string render_search_page(std::string_view q) {
  return fmt::format(
      "<section class=\"panel\"><header><h2>Item search</h2></header><div class=\"scroll\">\n"
      "        <form method=\"get\" action=\"/search\"><input name=\"q\" value=\"{}\" placeholder=\"Type a name\" "
      "autofocus>\n        <button class=\"btn sm\">Search</button></form>\n"
      "        <p class=\"muted small\">Market names come from the local star map. The same list is <a "
      "href=\"/market/types?q={}\">/market/types</a>.</p>\n"
      "        <table><thead><tr><th>Name</th><th class=\"num\">Type</th><th></th></tr></thead><tbody>{}</tbody></table>\n"
      "        <h3>In a hangar</h3>\n        {}\n        </div></section>",
      html_escape(q), domain::urlencode_form_value(q), market_rows(q), hangar_part(q));
}

}  // namespace kestrin::app
