/*
 * Turns a request's path and `tab` value into one row of the screen table, and holds the constant
 * tables for the rail, the quick actions and the character tabs. The router registers one GET
 * route per distinct path in SCREENS; on a request it calls find_screen, and the id of the row
 * found picks the content to load. find_screen tries the rows in turn through screen_matches,
 * which may scan the same table again to see whether another row claims the tab. Nothing here
 * changes at run time, so concurrent requests share the rows without a lock.
 */
#include "app/web/screens.hpp"

namespace kestrin::app {

namespace {
using namespace std::string_view_literals;

// Stroke-only line art for a 24 by 24 box; the rail's <svg> supplies stroke and caps.
constexpr std::string_view ICON_TILES =
    R"(<rect x="3" y="3" width="7.5" height="7.5" rx="1"/><rect x="13.5" y="3" width="7.5" height="7.5" rx="1"/><rect x="3" y="13.5" width="7.5" height="7.5" rx="1"/><rect x="13.5" y="13.5" width="7.5" height="7.5" rx="1"/>)";
constexpr std::string_view ICON_WINDOWS =
    R"(<rect x="3" y="4" width="13" height="10" rx="1.5"/><path d="M8 18h11.5a1.5 1.5 0 0 0 1.5-1.5V9"/><path d="M3 7.5h13"/>)";
constexpr std::string_view ICON_KEY =
    R"(<circle cx="8" cy="15" r="4.5"/><path d="M11.2 11.8 20 3"/><path d="M16.5 6.5l2.5 2.5"/><path d="M14 9l2 2"/>)";
constexpr std::string_view ICON_UPDOWN =
    R"(<path d="M7 20V5"/><path d="M3.5 8.5 7 5l3.5 3.5"/><path d="M17 4v15"/><path d="M13.5 15.5 17 19l3.5-3.5"/>)";
constexpr std::string_view ICON_SHEET =
    R"(<rect x="5" y="3" width="14" height="18" rx="1.5"/><path d="M8.5 8h7"/><path d="M8.5 12h7"/><path d="M8.5 16h4.5"/>)";
constexpr std::string_view ICON_SHOP =
    R"(<path d="M4 9.5 5.5 4h13L20 9.5"/><path d="M4 9.5h16"/><path d="M5 9.5V20h14V9.5"/><rect x="9.5" y="14" width="5" height="6"/>)";
constexpr std::string_view ICON_PLEX =
    R"(<path d="M12 2.5 20.5 7.3v9.4L12 21.5 3.5 16.7V7.3z"/><path d="M10 16.5v-9h3a2.5 2.5 0 0 1 0 5h-3"/>)";
constexpr std::string_view ICON_PICKAXE =
    R"(<path d="M4 8.5C8 4.5 14 3.5 19.5 5"/><path d="M15.5 4.5C18.5 6 20 8 20.5 11"/><path d="M14 9 4 19.5"/><path d="M12.5 7.5l4 4"/>)";
constexpr std::string_view ICON_FACTORY =
    R"(<path d="M3 20V10l5 3.5V10l5 3.5V10l5 3.5V4h3v16z"/><path d="M7 17h2"/><path d="M12 17h2"/>)";
constexpr std::string_view ICON_PLANET =
    R"(<circle cx="12" cy="12" r="5.5"/><path d="M6.2 14.3C2.8 16.2 1.6 18 2.4 18.9c1.3 1.4 7-1.1 12.6-5.4S23 4.5 21.6 3.1c-.8-.9-2.8 0-5.6 1.9"/>)";
constexpr std::string_view ICON_TICKET =
    R"(<path d="M3 7h18v3a2 2 0 0 0 0 4v3H3v-3a2 2 0 0 0 0-4z"/><path d="M12 9.2l.9 1.9 2 .3-1.5 1.4.4 2-1.8-1-1.8 1 .4-2-1.5-1.4 2-.3z"/>)";
constexpr std::string_view ICON_RISING =
    R"(<path d="M3 20h18"/><path d="M4 16l5-5 4 3 7-8"/><path d="M15.5 6H20v4.5"/>)";
constexpr std::string_view ICON_PEOPLE =
    R"(<circle cx="8.5" cy="8" r="3.2"/><path d="M2.5 19.5c.5-3.5 3-5.5 6-5.5s5.5 2 6 5.5"/><circle cx="16.5" cy="8.5" r="2.7"/><path d="M16 14c3 0 5 1.8 5.5 5"/>)";
constexpr std::string_view ICON_STACKED =
    R"(<rect x="3" y="3" width="12" height="12" rx="1.5"/><path d="M9 18.5V21h12V9h-2.5"/>)";
constexpr std::string_view ICON_DIAGONAL = R"(<path d="M5 19 19 5"/><path d="M9 5h10v10"/>)";
constexpr std::string_view ICON_HULL =
    R"(<path d="M12 2.5c2.5 3 4 7 4 11.5l3 4.5-4 1-3 2-3-2-4-1 3-4.5c0-4.5 1.5-8.5 4-11.5z"/><path d="M12 9v6"/>)";
constexpr std::string_view ICON_SHIELD =
    R"(<path d="M12 2.5 20 5.5v6c0 5-3.5 8.5-8 10-4.5-1.5-8-5-8-10v-6z"/><path d="M9 9l6 6"/><path d="M15 9l-6 6"/>)";
constexpr std::string_view ICON_PATH =
    R"(<circle cx="5.5" cy="18.5" r="2.5"/><circle cx="18.5" cy="5.5" r="2.5"/><path d="M8 18.5h6.5a3.5 3.5 0 0 0 0-7h-5a3.5 3.5 0 0 1 0-7H16"/>)";
constexpr std::string_view ICON_NODES =
    R"(<circle cx="5.5" cy="6" r="2.5"/><circle cx="18.5" cy="9" r="2.5"/><circle cx="9" cy="18.5" r="2.5"/><path d="M8 6.6l8 1.8"/><path d="M16.9 11 10.7 16.7"/><path d="M6.3 8.4 8.2 16"/>)";
constexpr std::string_view ICON_MAGNIFIER = R"(<circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.3 15.3 21 21"/>)";

}  // namespace

// `href` and `tab` state the same tab twice and have to agree: the route comes from the path in
// `href`, but matching reads only `tab`. `flips` and `orders` share `/flips`, so these 20 rows
// give 19 routes. The size is fixed in the type: a row removed without lowering it leaves an empty
// row at the end, which would still be routed.
const std::array<Screen, 20> SCREENS = {{
    {"dashboard", "Fleet overview", "Fleet overview", "/", ICON_TILES, std::nullopt, 0},
    {"previews", "Client previews", "Client previews", "/previews", ICON_WINDOWS, std::nullopt, 0},
    {"access", "EVE access", "EVE access", "/access", ICON_KEY, std::nullopt, 0},
    {"flips", "Flip finder", "Flip finder", "/flips", ICON_UPDOWN, std::nullopt, 1},
    {"orders", "My orders", "My orders", "/flips?tab=orders", ICON_SHEET, "orders"sv, 1},
    {"market", "Market hubs", "Market hubs", "/market", ICON_SHOP, std::nullopt, 1},
    {"plex", "PLEX invest", "PLEX invest", "/plex", ICON_PLEX, std::nullopt, 1},
    {"mining", "Mining", "Mining", "/mining", ICON_PICKAXE, std::nullopt, 1},
    {"industry", "Industry", "Industry", "/industry", ICON_FACTORY, std::nullopt, 1},
    {"pi", "Planets (PI)", "Planets (PI)", "/pi", ICON_PLANET, std::nullopt, 1},
    {"lp", "LP store", "LP store", "/lp", ICON_TICKET, std::nullopt, 1},
    {"finances", "Finances", "Finances", "/finances", ICON_RISING, std::nullopt, 1},
    {"alts", "Alts", "Alts", "/alts", ICON_PEOPLE, std::nullopt, 2},
    {"clones", "Clones", "Clones", "/clones", ICON_STACKED, std::nullopt, 2},
    {"missions", "Mission helper", "Mission helper", "/missions", ICON_DIAGONAL, std::nullopt, 2},
    {"fittings", "Fittings", "Fittings", "/fittings", ICON_HULL, std::nullopt, 2},
    {"gankers", "Gank Watch", "Gank Watch", "/gankers", ICON_SHIELD, std::nullopt, 3},
    {"routes", "Routes", "Routes", "/routes", ICON_PATH, std::nullopt, 3},
    {"map", "Chain map", "Chain map", "/map", ICON_NODES, std::nullopt, 3},
    {"search", "Item search", "Item search", "/search", ICON_MAGNIFIER, std::nullopt, 3},
}};

// The path of `refresh` is only a query. As a relative address it keeps the current path and
// replaces the whole query, so from `/flips?tab=orders` it leads to `/flips?refresh=1`, without
// the tab. `add-character` relies on SCREENS having a row for `/access`.
const std::array<Action, 8> ACTIONS = {{
    {"launch", "Open the EVE launcher", "POST", "/launch"},
    {"play-account", "Press Play for an account", "POST", "/launch/account"},
    {"play-all", "Press Play for every account", "POST", "/launch/all"},
    {"fleet-invite", "Invite all to fleet", "POST", "/fleet/invite"},
    {"focus-client", "Switch to a pilot's client", "POST", "/previews/focus"},
    {"add-character", "Add a character", "GET", "/access"},
    {"open-market", "Open in game", "POST", "/orders/open"},
    {"refresh", "Reload from ESI", "GET", "?refresh=1"},
}};

// The router passes the last segment of `/character/<id>/<tab>` on without checking it against
// this table, and uses `overview` itself when the segment is absent, so renaming that id means
// changing the router too.
const std::array<CharacterTab, 8> CHARACTER_TABS = {{
    {"overview", "Overview"},
    {"skills", "Skills"},
    {"assets", "Assets"},
    {"wallet", "Wallet"},
    {"fittings", "Fittings"},
    {"loyalty", "Loyalty"},
    {"contracts", "Contracts"},
    {"alerts", "Alerts"},
}};

// Without a "?" `find` gives npos and `substr` keeps the whole text; `/flips?tab=orders` is cut at
// index 6 to `/flips`. The result points into the caller's text and must not outlive it.
std::string_view href_path(std::string_view href) { return href.substr(0, href.find('?')); }

bool screen_matches(const Screen& row, std::string_view path, std::optional<std::string_view> tab) {
  if (href_path(row.href) != path) return false;
  // A row with a tab needs exactly that value, case included; a request without a tab is refused.
  if (row.tab) return tab && *tab == *row.tab;
  if (!tab) return true;
  // A tab that no row on this path claims falls back to the plain row: `/flips?tab=xyz` still
  // shows `flips`. With `tab=orders` the plain row must step aside, because it stands before
  // `orders` in the table and find_screen would otherwise stop at it.
  for (const auto& other : SCREENS) {
    if (other.tab && href_path(other.href) == path && *other.tab == *tab) return false;
  }
  return true;
}

// `path` must come without its query, or nothing matches. The result is null for an unknown path,
// and also for a path whose rows all have tabs when the request names none of them. The pointer
// leads into SCREENS and stays valid while the program runs.
const Screen* find_screen(std::string_view path, std::optional<std::string_view> tab) {
  for (const auto& row : SCREENS) {
    if (screen_matches(row, path, tab)) return &row;
  }
  return nullptr;
}

// Ids are compared exactly, and the first of two equal ones would win. `character`, which the
// router uses for character pages, has no row here and gives null.
const Screen* screen_by_id(std::string_view id) {
  for (const auto& row : SCREENS) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace kestrin::app
