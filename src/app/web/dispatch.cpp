#include "app/web/dispatch.hpp"
#include "app/previews/previews.hpp"

#include <algorithm>
#include <mutex>

#include "app/access/access.hpp"
#include "app/pilots/alts.hpp"
#include "app/pilots/character_page.hpp"
#include "app/pilots/clones.hpp"
#include "app/home/dashboard.hpp"
#include "app/web/html.hpp"
#include "app/places/places_page.hpp"
#include "app/web/screens.hpp"
#include "app/search/search.hpp"
#include "core/store.hpp"

namespace kestrin::app {

namespace {

struct PilotSourceSlot {
  std::mutex mutex;
  PilotSource source;
};

PilotSourceSlot& PILOT_SOURCE() {
  static PilotSourceSlot slot;
  return slot;
}

struct RendererSlot {
  std::mutex mutex;
  ScreenRenderer fn;
};

// The character store's pilots, in its list order.
std::expected<std::vector<PilotRow>, std::string> store_pilots() {
  auto store = core::open_characters();
  if (!store) return std::unexpected(core::fmt_store_error(store.error()));
  std::vector<PilotRow> rows;
  for (const auto& c : core::list_characters(*store)) {
    rows.push_back(PilotRow{c.character_id, c.name, c.account, c.role, c.main});
  }
  return rows;
}

RendererSlot& SCREEN_RENDERER() {
  static RendererSlot slot;
  return slot;
}

// The body of a screen whose feature is not part of this build.
std::string not_built(std::string_view title) {
  return panel_html(title, "<p class=\"muted\">" + html_escape(title) + " is not available in this build yet.</p>");
}

std::string render_character(std::optional<std::int64_t> character_id, const std::optional<std::string>& path_tab,
                             const QueryMap& query) {
  const std::string tab = path_tab.value_or("overview");
  const bool refresh = query_text(query, "refresh") == "1";
  if (!character_id) return panel_html("Character", "<p>Missing character.</p>");
  auto pilots = read_pilots();
  if (!pilots) return panel_html("Character", "<p>Couldn't open the character file.</p>");
  auto it = std::find_if(pilots->begin(), pilots->end(),
                         [&](const PilotRow& p) { return p.character_id == *character_id; });
  if (it == pilots->end()) return panel_html("Character", "<p>That pilot is not logged in on this machine.</p>");
  // The Wallet tab comes with the finances screen.
  if (tab == "wallet") return not_built("Wallet");
  return render_character_page(*character_id, tab, refresh);
}

}  // namespace

void set_pilot_source(PilotSource source) {
  auto& slot = PILOT_SOURCE();
  std::lock_guard lock(slot.mutex);
  slot.source = std::move(source);
}

std::expected<std::vector<PilotRow>, std::string> read_pilots() {
  PilotSource source;
  {
    auto& slot = PILOT_SOURCE();
    std::lock_guard lock(slot.mutex);
    source = slot.source;
  }
  if (!source) source = store_pilots;
  std::expected<std::vector<PilotRow>, std::string> rows;
  try {
    rows = source();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the character store failed"));
  }
  if (!rows) return rows;
  // Main pilots first, then by account, then by name (byte-wise); the store lists them so too.
  std::stable_sort(rows->begin(), rows->end(), [](const PilotRow& a, const PilotRow& b) {
    if (a.main != b.main) return a.main;
    if (a.account != b.account) return a.account < b.account;
    return a.name < b.name;
  });
  return rows;
}

std::vector<PilotRow> load_pilot_rows() {
  auto rows = read_pilots();
  if (!rows) return {};
  return std::move(*rows);
}

std::string panel_html(std::string_view title, std::string_view body_html) {
  std::string out = "<section class=\"panel\"><header><h2>";
  out += html_escape(title);
  out += "</h2></header><div class=\"scroll\">";
  out += body_html;
  out += "</div></section>";
  return out;
}

std::string error_html(std::string_view text) { return "<p class=\"bad\">" + html_escape(text) + "</p>"; }

std::string query_text(const QueryMap& query, const std::string& key) {
  auto it = query.find(key);
  return it == query.end() ? std::string() : it->second;
}

std::optional<std::int64_t> query_number(const QueryMap& query, const std::string& key) {
  auto it = query.find(key);
  if (it == query.end()) return std::nullopt;
  auto v = parse_form_i64(it->second);
  if (!v) return std::nullopt;
  return *v;
}

std::string render_screen(std::string_view screen_id, std::optional<std::int64_t> character_id,
                          std::optional<std::string> tab, const QueryMap& query) {
  {
    ScreenRenderer fn;
    {
      auto& slot = SCREEN_RENDERER();
      std::lock_guard lock(slot.mutex);
      fn = slot.fn;
    }
    if (fn) return fn(screen_id, character_id, tab, query);
  }
  if (screen_id == "character") return render_character(character_id, tab, query);
  if (screen_id == "access") return render_access_page(query_text(query, "account"));
  if (screen_id == "clones") return render_clones_page();
  if (screen_id == "alts") return render_alts_page();
  if (screen_id == "dashboard") return render_dashboard_screen();
  if (screen_id == "routes") return render_routes_screen();
  if (screen_id == "search") return render_search_page(query_text(query, "q"));
  if (screen_id == "previews") return render_previews_page(query_text(query, "char"));
  // Every screen of the table has its builder in its feature; those not in this build show a
  // note in their panel. The arguments each builder takes from the query:
  //   access account; previews char; flips tab (empty -> flips), type_id;
  //   orders type_id; market q, type_id; lp tab, offer; map sys; industry tab, type_id;
  //   missions the whole query.
  if (const Screen* row = screen_by_id(screen_id)) return not_built(row->title);
  return panel_html("Screen",
                    "<p>This screen is in the shell registry. Its ESI loader is the next piece of the port, so this "
                    "page does not call ESI yet.</p>");
}

std::string load_screen(std::optional<std::int64_t> character_id, std::string screen_id, std::optional<std::string> tab,
                        QueryMap query) {
  try {
    return render_screen(screen_id, character_id, std::move(tab), query);
  } catch (...) {
    return std::string(PAGE_LOADER_FAILED);
  }
}

ScopedScreenRenderer::ScopedScreenRenderer(ScreenRenderer fn) {
  auto& slot = SCREEN_RENDERER();
  std::lock_guard lock(slot.mutex);
  previous_ = std::move(slot.fn);
  slot.fn = std::move(fn);
}

ScopedScreenRenderer::~ScopedScreenRenderer() {
  auto& slot = SCREEN_RENDERER();
  std::lock_guard lock(slot.mutex);
  slot.fn = std::move(previous_);
}

}  // namespace kestrin::app
