/*
 * Builds the Places screen from the trade hubs and the stored bookmarks. Both are turned into the
 * same Place type, sorted into groups and written as table rows with their form buttons. When an
 * origin system is known, the routes and gank counts for the whole page are worked out before any
 * row is written, and each row's note is read from them. The origin and an optional heat function
 * are installed by other features into a slot guarded by a mutex, which is copied at the start of
 * each render.
 */
#include "app/places/places_page.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "app/readmodel/readmodel_systems.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/html.hpp"
#include "core/user_db.hpp"
#include "domain/route_heat.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

// `sources` is read and written with `mutex` held; callers copy it out before calling a function
// in it.
struct SourcesSlot {
  std::mutex mutex;
  RoutesSources sources;
};
// A function-local static is built on the first call, so a source can be installed however early
// that happens.
SourcesSlot& ROUTES_SOURCES() {
  static SourcesSlot slot;
  return slot;
}

// A bookmark's id: a JSON number (saturated to the signed 64-bit range, a fraction cut toward
// zero) or a text holding a decimal integer in range.
std::optional<std::int64_t> bookmark_integer(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  const json& v = *it;
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // is_number_integer() is also true for unsigned values, so this test has to come first;
  // otherwise a number above the signed maximum would miss the clamp.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    // NaN compares false with both limits and casting it is undefined, so it is answered here.
    if (std::isnan(d)) return 0;
    // As a double this constant rounds up to 2^63, one past the largest id, hence >= and not >.
    // What reaches the cast below fits.
    if (d >= 9223372036854775807.0) return max;
    if (d <= -9223372036854775808.0) return min;
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    auto parsed = parse_form_i64(v.get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    return *parsed;
  }
  return std::nullopt;
}

// All other names share rank 3, and place_group_order then sorts them by name.
int group_rank(std::string_view name) {
  if (name == "Trade hubs") return 0;
  if (name == "Home") return 1;
  if (name == "Jump clones") return 2;
  return 3;
}

// The routes of one page from the origin, one search per destination system, and the gank counts
// of every system along them (kept per state of the user database).
struct PageRoutes {
  std::unordered_map<std::int64_t, std::vector<RouteStop>> to_system;
  std::unordered_map<std::int64_t, std::int64_t> kills;
};

PageRoutes page_routes(std::int64_t origin, const std::vector<Place>& places) {
  PageRoutes out;
  std::vector<std::int64_t> ids;
  for (const auto& place : places) {
    // Places in one system share a route: the second one finds the entry already there and no
    // search is run for it.
    auto [it, fresh] = out.to_system.try_emplace(place.system_id);
    if (!fresh) continue;
    it->second = route_between(origin, place.system_id);
    for (const auto& stop : it->second) ids.push_back(stop.id);
  }
  // One lookup serves the page. The ids may repeat where routes overlap, as each route adds all
  // its stops.
  out.kills = gank_kill_counts(ids);
  return out;
}

std::string route_note(const Place& place, const PageRoutes& routes, const RoutesSources& sources) {
  // at() throws for an unknown system, so `routes` must come from page_routes over a list that
  // holds this place.
  const auto& route = routes.to_system.at(place.system_id);
  if (route.empty()) return "no gate route";
  // The counts of this route's systems only, as a heat source is given them.
  std::unordered_map<std::int64_t, std::int64_t> kills;
  for (const auto& stop : route) {
    if (auto it = routes.kills.find(stop.id); it != routes.kills.end()) kills.emplace(stop.id, it->second);
  }
  const RouteHeat heat = sources.heat ? sources.heat(route, kills) : route_heat(route, kills);
  // A route lists its systems, so the jumps are one fewer: 5 stops read as 4 jumps. The empty
  // route has returned above, which keeps this from reaching -1.
  return fmt::format("{} \u00b7 {} \u00b7 {}", html_escape(heat.rating),
                     domain::count_of(static_cast<std::int64_t>(route.size()) - 1, "jump", "jumps"),
                     domain::count_of(heat.ganks, "gank", "ganks"));
}

}  // namespace

RouteHeat route_heat(const std::vector<RouteStop>& route, const std::unordered_map<std::int64_t, std::int64_t>& kills) {
  // The rating and the total are taken from the same per-system notes, so they can't disagree.
  const auto systems = domain::route_heat_notes(route, kills);
  return RouteHeat{domain::route_heat_rating(systems), domain::route_kills_total(systems)};
}

std::vector<Place> hub_places() {
  std::vector<Place> out;
  for (const auto& hub : HUB_PLACES) {
    out.push_back(new_place(fmt::format("hub:{}", hub.station_id), std::string(hub.station_name), hub.station_id,
                            hub.system_id, "Trade hubs"));
  }
  return out;
}

std::vector<Place> bookmark_places(const std::vector<json>& bookmarks) {
  std::vector<Place> out;
  for (const auto& b : bookmarks) {
    if (!b.is_object()) continue;
    auto name = b.find("name");
    if (name == b.end() || !name->is_string()) continue;
    auto location = bookmark_integer(b, "location_id");
    auto system = bookmark_integer(b, "system_id");
    // A bookmark needs both ids; one with a missing or unreadable id is left out of the list and
    // the rest still show.
    if (!location || !system) continue;
    // Stays the group when the stored one is missing, not text or empty.
    std::string group(MY_BOOKMARKS);
    if (auto g = b.find("group"); g != b.end() && g->is_string() && !g->get_ref<const std::string&>().empty()) {
      group = g->get<std::string>();
    }
    std::string character;
    if (auto c = b.find("character"); c != b.end() && c->is_string()) character = c->get<std::string>();
    Place place = new_place(fmt::format("c:{}", *location), name->get<std::string>(), *location, *system, group);
    place.character = std::move(character);
    place.removable = true;
    out.push_back(std::move(place));
  }
  return out;
}

bool place_group_order(std::string_view a, std::string_view b) {
  const int ra = group_rank(a), rb = group_rank(b);
  if (ra != rb) return ra < rb;
  // Folds A to Z and leaves other bytes alone. The casts to unsigned char make bytes above 127
  // sort after ASCII instead of as negative values. Names that differ in case alone count as
  // equal.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) {
    return lower(static_cast<unsigned char>(x)) < lower(static_cast<unsigned char>(y));
  });
}

std::vector<PlaceGroup> group_places(const std::vector<Place>& places) {
  std::vector<PlaceGroup> groups;
  for (const auto& p : places) {
    // Names are matched exactly here, so "Mine" and "mine" form two groups, which the stable sort
    // leaves in the order they were first seen.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const PlaceGroup& g) { return g.name == p.group; });
    if (it == groups.end()) {
      groups.push_back(PlaceGroup{p.group, {}});
      // push_back may move the vector's storage, so the iterator is taken afresh.
      it = groups.end() - 1;
    }
    it->places.push_back(p);
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const PlaceGroup& a, const PlaceGroup& b) { return place_group_order(a.name, b.name); });
  return groups;
}

void set_routes_sources(RoutesSources sources) {
  auto& slot = ROUTES_SOURCES();
  std::lock_guard lock(slot.mutex);
  // An empty member leaves the installed one in place, so each feature can set its own function
  // without clearing the other's.
  if (sources.origin) slot.sources.origin = std::move(sources.origin);
  if (sources.heat) slot.sources.heat = std::move(sources.heat);
}

void reset_routes_sources() {
  auto& slot = ROUTES_SOURCES();
  std::lock_guard lock(slot.mutex);
  slot.sources = {};
}

std::string render_routes_screen() {
  RoutesSources sources;
  {
    auto& slot = ROUTES_SOURCES();
    std::lock_guard lock(slot.mutex);
    // The copy lets the sources run after the lock is released; one that takes long, or that calls
    // set_routes_sources itself, doesn't block on this mutex.
    sources = slot.sources;
  }
  // The bookmarks and the gank counts are read through the user database's kept connection.
  std::vector<Place> places = hub_places();
  for (auto& p : bookmark_places(load_bookmarks(core::user_db_path()))) places.push_back(std::move(p));
  // Asked once per page, so all notes start from the same system.
  const std::optional<std::int64_t> origin = sources.origin ? sources.origin() : std::nullopt;
  const PageRoutes routes = origin ? page_routes(*origin, places) : PageRoutes{};

  std::string groups_html;
  for (const auto& group : group_places(places)) {
    groups_html += "<h3>" + html_escape(group.name) + "</h3><table><tbody>";
    for (const auto& place : group.places) {
      // The note goes into the row as it is, because route_note has already escaped the rating.
      const std::string note = origin ? route_note(place, routes, sources) : std::string();
      std::string remove;
      if (place.removable) {
        remove = fmt::format(
            "<form method=\"post\" action=\"/bookmarks/delete\" class=\"inline\"><input type=\"hidden\" "
            "name=\"location_id\" value=\"{}\"><button class=\"btn sm\">Remove</button></form>",
            place.location_id);
      }
      groups_html += fmt::format(
          "<tr><td>{}</td><td class=\"muted small\">{}</td><td class=\"acts\"><form method=\"post\" "
          "action=\"/bookmarks/go\" class=\"inline\"><input type=\"hidden\" name=\"location_id\" value=\"{}\"><input "
          "type=\"hidden\" name=\"mode\" value=\"destination\"><button class=\"btn sm\">Set "
          "destination</button></form>{}</td></tr>",
          html_escape(place.name), note, place.location_id, remove);
    }
    groups_html += "</tbody></table>";
  }
  const char* help = origin ? "Heat is from the online pilot's system, using ganks this app has recorded."
                            : "Route heat appears once a pilot is online in the tracker.";
  const std::string body = fmt::format(
      "<p class=\"muted small\">Set destination uses the pilot you are flying (online, main first), else the main. "
      "If EVE has not granted that yet, the button sends you to <a href=\"/access\">EVE access</a>. {}</p>\n"
      "            <form method=\"post\" action=\"/bookmarks/add\"><input name=\"name\" placeholder=\"Name\" required>\n"
      "            <input name=\"location_id\" placeholder=\"Station or structure id\" required>\n"
      "            <input name=\"system_id\" placeholder=\"System id\" required>\n"
      "            <button class=\"btn sm\">Add place</button></form>{}",
      help, groups_html);
  return panel_html("Places", body);
}

}  // namespace kestrin::app
