/*
 * Fetches and renders the tabs that show a list read from ESI. A static table ties each tab name
 * to its title, ESI path and row builder; one function uses such an entry to make the request, and
 * the builder turns the JSON into HTML. Fittings have a function of their own, because their rows
 * need hull names for sorting and a converter that another feature installs. That converter is the
 * only changeable state, and a mutex guards it.
 */
#include "app/pilots/character_tabs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "app/pilot_data/pilot.hpp"
#include "app/pilots/assets_tab.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/html.hpp"
#include "domain/json_read.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

namespace {

// Returns a copy, so callers can cut or sort the list. An answer that isn't an array counts as an
// empty list.
std::vector<nlohmann::json> elements(const nlohmann::json& answer) {
  if (!answer.is_array()) return {};
  return std::vector<nlohmann::json>(answer.begin(), answer.end());
}

double real_member(const nlohmann::json& v, const char* key) { return domain::json_f64(v, key); }

// The mutex guards the converter, which may be replaced while pages are being rendered.
struct FittingConverterSlot {
  std::mutex mutex;
  FittingToEft convert;
};

FittingConverterSlot& FITTING_TO_EFT() {
  static FittingConverterSlot slot;
  return slot;
}

}  // namespace

// Adding a row here is enough for the character page to offer another list tab. The vector is
// built once and never changed, so pointers to its entries stay valid.
const std::vector<EsiListTab>& esi_list_tabs() {
  static const std::vector<EsiListTab> tabs = {
      {"alerts", "Alerts", "/notifications", render_alerts_tab},
      {"contracts", "Contracts", "/contracts", render_contract_rows},
      {"loyalty", "Loyalty", "/loyalty/points", render_loyalty_rows},
      {"assets", "Assets", "/assets", render_assets_tab},
  };
  return tabs;
}

// Null means the name is no list tab. The pointer refers to the static table, so callers must not
// free it.
const EsiListTab* find_esi_list_tab(std::string_view tab) {
  for (const auto& t : esi_list_tabs()) {
    if (t.tab == tab) return &t;
  }
  return nullptr;
}

// Gives one id per element in the same order, with repeats kept.
std::vector<std::int64_t> collect_json_ids(const std::vector<nlohmann::json>& list, std::string_view key) {
  std::vector<std::int64_t> ids;
  ids.reserve(list.size());
  for (const auto& e : list) ids.push_back(domain::json_i64(e, key));
  return ids;
}

std::string render_esi_list_tab(std::int64_t id, std::string_view title, std::string_view suffix,
                                const TabRowBuilder& rows, const core::EsiDeadlinePtr& deadline) {
  // An entry may have an empty builder. Calling it would throw std::bad_function_call, so the tab
  // says it isn't available, before any request is made.
  if (!rows) {
    return panel_html(title, "<p class=\"muted\">" + html_escape(title) + " is not available in this build yet.</p>");
  }
  auto client = core::character_esi(id);
  if (!client) return panel_html(title, error_html(client.error()));
  client->deadline = deadline;
  const std::string path = fmt::format("/characters/{}{}", id, suffix);
  // Assets and contracts are read over all their pages; the other lists take a single request. A
  // new tab with a paged list has to be added to this test.
  auto answer =
      (suffix == "/assets" || suffix == "/contracts") ? core::esi_get_all(*client, path) : core::esi_get(*client, path);
  if (!answer) return panel_html(title, error_html(answer.error().text()));
  return panel_html(title, rows(*client, **answer));
}

// Shows the first 40 contracts in the order received.
std::string render_contract_rows(const core::EsiClient&, const nlohmann::json& answer) {
  std::string rows;
  auto list = elements(answer);
  if (list.size() > 40) list.resize(40);
  for (const auto& c : list) {
    rows += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td class=\"num\">{}</td></tr>",
                        html_escape(domain::json_string(c, "status")), html_escape(domain::json_string(c, "type")),
                        html_escape(domain::json_string(c, "title")), fmt_isk_short(real_member(c, "price")));
  }
  return "<table><thead><tr><th>Status</th><th>Type</th><th>Title</th><th class=\"num\">Price</th></tr></thead><tbody>" +
         rows + "</tbody></table>";
}

// Collects the corporation ids first, so that the names come from one look-up and not one per row.
// A corporation without a name is shown as "corp".
std::string render_loyalty_rows(const core::EsiClient& client, const nlohmann::json& answer) {
  auto list = elements(answer);
  auto names = lookup_names(client, collect_json_ids(list, "corporation_id"));
  std::string rows;
  for (const auto& e : list) {
    auto it = names.find(domain::json_i64(e, "corporation_id"));
    std::string name = it == names.end() ? std::string("corp") : it->second;
    rows += fmt::format("<tr><td>{}</td><td class=\"num\">{}</td></tr>", html_escape(name),
                        fmt_number(real_member(e, "loyalty_points"), 0));
  }
  return "<table><thead><tr><th>Corporation</th><th class=\"num\">Points</th></tr></thead><tbody>" + rows +
         "</tbody></table>";
}

void set_fitting_to_eft(FittingToEft convert) {
  auto& slot = FITTING_TO_EFT();
  std::lock_guard lock(slot.mutex);
  slot.convert = std::move(convert);
}

// Copies the converter under the lock and runs it outside, so a long conversion doesn't block
// other pages. No converter, or one that returns nothing, gives nullopt.
std::optional<std::string> esi_fitting_to_eft(const nlohmann::json& fitting) {
  FittingToEft convert;
  {
    auto& slot = FITTING_TO_EFT();
    std::lock_guard lock(slot.mutex);
    convert = slot.convert;
  }
  if (!convert) return std::nullopt;
  return convert(fitting);
}

std::string render_fittings_tab(std::int64_t id, const core::EsiDeadlinePtr& deadline) {
  auto client = core::character_esi(id);
  if (!client) return panel_html("Fittings", error_html(client.error()));
  client->deadline = deadline;
  auto answer = core::esi_get(*client, fmt::format("/characters/{}/fittings", id));
  if (!answer) return panel_html("Fittings", error_html(answer.error().text()));
  auto fits = elements(**answer);
  auto names = lookup_names(*client, collect_json_ids(fits, "ship_type_id"));
  // The names have to be looked up before this, since the comparison orders fits by hull name.
  // Being stable, the sort leaves fits that compare equal in the order received.
  std::stable_sort(fits.begin(), fits.end(),
                   [&](const nlohmann::json& a, const nlohmann::json& b) { return ship_type_name_order(names, a, b); });
  std::string rows;
  for (const auto& fit : fits) {
    auto it = names.find(domain::json_i64(fit, "ship_type_id"));
    std::string hull = it == names.end() ? std::string() : it->second;
    std::string action;
    // A fit that can't be converted still gets its row, only without the button.
    if (auto eft = esi_fitting_to_eft(fit)) {
      // The whole fit text travels in a hidden field, so it has to be escaped or a quote in a
      // fit's name would end the attribute early.
      action = fmt::format(
          "<form method=\"post\" action=\"/fittings/calc\" class=\"inline\"><input type=\"hidden\" name=\"eft\" "
          "value=\"{}\"><input type=\"hidden\" name=\"pilot\" value=\"{}\"><button class=\"btn sm\">Open in "
          "Fittings</button></form>",
          html_escape(*eft), id);
    }
    rows += fmt::format("<tr><td>{}</td><td>{}</td><td class=\"acts\">{}</td></tr>", html_escape(hull),
                        html_escape(domain::json_string(fit, "name")), action);
  }
  if (fits.empty()) rows = "<tr><td colspan=\"3\" class=\"muted\">No fits saved in game.</td></tr>";
  return panel_html(
      "Fittings",
      fmt::format("<p class=\"muted small\">{} saved in game. Open in Fittings shows resources, resists, EHP, "
                  "capacitor, and DPS for this pilot; weapons get the matching charge from the fit's cargo.</p><table>"
                  "<thead><tr><th>Ship</th><th>Fit</th><th></th></tr></thead><tbody>{}</tbody></table>",
                  domain::count_of(static_cast<std::int64_t>(fits.size()), "fit", "fits"), rows));
}

}  // namespace kestrin::app
