// The PI screen.
#include "app/pi/pi_page.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/pi/pi_income.hpp"
#include "app/pi/pi_panels.hpp"
#include "app/pi/pi_scan.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/web/embedded.hpp"
#include "app/web/html.hpp"
#include "domain/dates.hpp"
#include "domain/text.hpp"
#include "domain/unicode_case.hpp"

namespace kestrin::app {
namespace {

// Builds the page as one HTML fragment: the scan's status line, the plan panels and the settings
// forms. render_pi_page loads settings and income, then takes the scan lock just long enough to
// format the status and look for kept panels that match. If none match, it copies the result and
// draws it after releasing that lock. KEPT_CHAIN is shared by all requests and has its own mutex,
// so the kept HTML and the inputs it was drawn from change together. The settings panel is built
// afresh for each page.
std::string status_fragment(const ScanSlot<PiScanResult>& slot) {
  if (slot.running)
    return fmt::format("<span class=\"muted\">{}</span><script>setTimeout(() => location.reload(), 4000);</script>",
                       html_escape(slot.status));
  if (!slot.error.empty()) return fmt::format("<span class=\"bad\">{}</span>", html_escape(scan_error_text(slot)));
  if (!slot.result)
    return "<span class=\"muted\">No scan yet: Rescan reads the planets, recipes and trade hub prices.</span>";
  return fmt::format("<span class=\"muted small\">Scanned {} · {:.0f}s</span>",
                     domain::unix_secs_to_date(slot.result->scanned_at), slot.result->duration_secs);
}

// One input of the settings form. The char pointers are not owned and point at string literals;
// only the value is built at run time, so it alone is a std::string.
struct Field {
  const char* label;
  const char* hint;
  const char* name;
  std::string value;
  // Goes into the input tag unescaped, because it holds whole attributes with their quotes.
  const char* attributes;
  const char* after = "";
};

// Turns the settings into the units the form shows: taxes are stored as fractions and shown as
// percentages, so 0.05 becomes "5.0". The table of fields keeps labels, posted names and limits
// side by side, and one loop writes them out in that order.
std::string settings_form(const PiSettings& s) {
  const Field fields[] = {
      {"PI systems ", "Comma-separated. Empty: the finder's best system is suggested.", "systems",
       domain::join(s.systems, ", "), "type=\"text\" style=\"width:14em\" placeholder=\"best found\""},
      {"Finder min security ", "System finder: lowest security, as the game shows it", "min_sec",
       fmt::format("{:.1f}", s.min_sec), "type=\"number\" min=\"-1\" max=\"1\" step=\"0.1\" style=\"width:4.5em\""},
      {"Max jumps ", "System finder: most jumps from your industry home; 0 = any", "max_jumps",
       std::to_string(s.max_jumps), "type=\"number\" min=\"0\" max=\"200\" step=\"1\" style=\"width:4em\""},
      {"Units per head an hour: high-sec ",
       "Average over a long program. Check a planet scan: units per hour shown for your heads, divided by the head "
       "count.",
       "per_head", fmt::format("{:.0f}", s.per_head), "type=\"number\" min=\"1\" step=\"10\" style=\"width:5.5em\""},
      {"low-sec ", "Lower security planets are richer: survey one and enter it", "per_head_low",
       fmt::format("{:.0f}", s.per_head_low), "type=\"number\" min=\"1\" step=\"10\" style=\"width:5.5em\""},
      {"null-sec ", nullptr, "per_head_null", fmt::format("{:.0f}", s.per_head_null),
       "type=\"number\" min=\"1\" step=\"10\" style=\"width:5.5em\""},
      {"Owner's tax % ",
       "The customs office owner's rate where you have no per-system figure. High-sec offices add 10% NPC tax on "
       "top (less Customs Code Expertise).",
       "tax_pct", fmt::format("{:.1f}", s.owner_tax * 100.0),
       "type=\"number\" min=\"0\" step=\"0.5\" style=\"width:5em\""},
      {"Extractor program ",
       "Longer programs extract less per hour: compare the projected totals in game, then set the raw units per head "
       "to match.",
       "visit_days", fmt::format("{:.0f}", s.visit_days), "type=\"number\" min=\"1\" max=\"14\" style=\"width:4em\"",
       " days"},
  };
  std::string out = "<form method=\"post\" action=\"/pi/settings\" class=\"filterbar\">";
  for (const auto& f : fields) {
    // The null-sec field has no hint. It must take the plain label, since a null pointer can't be
    // read as text.
    out += f.hint ? fmt::format("<label title=\"{}\">", html_escape(f.hint)) : std::string("<label>");
    out += fmt::format("{}<input name=\"{}\" value=\"{}\" {}>{}</label>", html_escape(f.label), f.name,
                       html_escape(f.value), f.attributes, f.after);
  }
  out += "<button class=\"btn sm primary\">Save and rescan</button></form>";
  return out;
}

// The listed systems, then stored rows for other systems (ASCII case ignored), then a blank.
std::vector<std::string> term_rows(const PiSettings& s, const nlohmann::json& stored) {
  // Starting from the listed systems keeps their order and spelling.
  std::vector<std::string> rows = s.systems;
  if (stored.is_object()) {
    auto terms = stored.find("system_terms");
    if (terms != stored.end() && terms->is_object())
      for (const auto& [name, value] : terms->items()) {
        (void)value;
        // The check runs against the growing list, so a stored "jita" is skipped when "Jita" is
        // already there, and two stored spellings give one row.
        if (std::none_of(rows.begin(), rows.end(),
                         [&](const std::string& r) { return domain::iequals_ascii(r, name); }))
          rows.push_back(name);
      }
  }
  // The blank row is where a new system is typed, so the table has a row even with nothing stored.
  rows.emplace_back();
  return rows;
}

// Row names come from term_rows, but the figures come from the parsed settings. The inputs reuse
// the same three names on each row, so the post carries three lists in row order, and a row must
// write all three to keep them aligned.
std::string terms_form(const PiSettings& s, const nlohmann::json& stored) {
  std::string out =
      "<form method=\"post\" action=\"/pi/terms\" class=\"filterbar\"><table><tr><th>System</th><th "
      "class=\"num\">Owner's tax %</th><th class=\"num\">Units per head</th></tr>";
  for (const auto& name : term_rows(s, stored)) {
    std::string tax;
    std::string head;
    // The terms are looked up by lower-case name, whatever spelling the row shows. A system
    // without terms, or with just one of the two, leaves the other inputs empty.
    if (auto it = s.system_terms.find(domain::to_lower_unicode(name)); it != s.system_terms.end()) {
      if (it->second.owner_tax) tax = fmt::format("{:.1f}", *it->second.owner_tax * 100.0);
      if (it->second.per_head) head = fmt::format("{:.0f}", *it->second.per_head);
    }
    out += fmt::format(
        "<tr><td><input name=\"ov_name\" value=\"{}\" placeholder=\"{}\" style=\"width:9em\"></td><td><input "
        "type=\"number\" name=\"ov_tax\" value=\"{}\" min=\"0\" step=\"0.5\" style=\"width:5em\"></td><td><input "
        "type=\"number\" name=\"ov_head\" value=\"{}\" min=\"1\" step=\"10\" style=\"width:6em\"></td></tr>",
        html_escape(name), name.empty() ? "add a system" : "", tax, head);
  }
  out += "</table><button class=\"btn sm primary\">Save and rescan</button></form>";
  return out;
}

}  // namespace

// The two forms stand side by side, as HTML doesn't allow one inside another, and each posts to
// its own address. The stored value is needed next to the settings for the names of rows outside
// the listed systems.
std::string pi_settings_panel(const PiSettings& settings, const nlohmann::json& stored) {
  return fmt::format(
      "<section class=\"panel pi-sec\"><details data-pi=\"settings\"><summary><h2>Settings</h2></summary>{}"
      "<h3>Per system</h3><p class=\"summary muted\">What you found in game: the customs office owner's tax there "
      "(Show Info on the office) and your survey's raw units per head an hour. Empty uses the defaults above. Clear "
      "both to remove a row.</p>{}</details></section>",
      settings_form(settings), terms_form(settings, stored));
}

namespace {

// The panels of the scan result are most of the page, and the same while the result, the
// settings and the income readings are: the last ones drawn are kept with what they came from.
struct KeptChain {
  std::mutex mutex;  // taken under PI_SCAN's, never the other way round
  std::optional<PiScanResult> result;
  PiSettings settings;
  // Compared by address, so a new reads object counts as a change even when its contents are
  // equal.
  std::shared_ptr<const PiIncomeReads> income;
  std::shared_ptr<const std::string> html;
};
KeptChain KEPT_CHAIN;

// Returns the kept HTML, or null when an input differs or nothing has been drawn yet. The shared
// pointer keeps the text alive for its caller even if another request replaces it.
std::shared_ptr<const std::string> kept_chain(const PiScanResult& result, const PiSettings& settings,
                                              const std::shared_ptr<const PiIncomeReads>& income) {
  std::lock_guard lock(KEPT_CHAIN.mutex);
  // The pointer and settings are compared before the scan result, so a mismatch there spares the
  // larger comparison.
  if (KEPT_CHAIN.html && KEPT_CHAIN.income == income && KEPT_CHAIN.settings == settings && KEPT_CHAIN.result &&
      *KEPT_CHAIN.result == result) {
    return KEPT_CHAIN.html;
  }
  return nullptr;
}

// Takes the result by value so that it can be moved into the kept copy after drawing.
std::shared_ptr<const std::string> draw_chain(PiScanResult result, const PiSettings& settings,
                                              const std::shared_ptr<const PiIncomeReads>& income) {
  // Drawn before the lock is taken, so other requests aren't held up. Two requests may both draw;
  // the later to finish replaces the kept entry, and each returns its own text.
  auto html = std::make_shared<const std::string>(render_pi_chain(result, settings, *income));
  std::lock_guard lock(KEPT_CHAIN.mutex);
  KEPT_CHAIN.result = std::move(result);
  KEPT_CHAIN.settings = settings;
  KEPT_CHAIN.income = income;
  KEPT_CHAIN.html = html;
  return html;
}

}  // namespace

std::string render_pi_page(std::string_view note) {
  const PiSettings settings = load_pi_settings();
  const nlohmann::json stored = pref_json("pi");
  // Everything read from the databases is read before the scan's lock, and a result not drawn
  // yet is drawn from a copy after it: a scan ending meanwhile waits only for a comparison.
  const auto income = read_pi_income();
  std::string status;
  std::shared_ptr<const std::string> chain;
  std::optional<PiScanResult> undrawn;
  {
    std::lock_guard lock(PI_SCAN.mutex);
    status = status_fragment(PI_SCAN);
    // The last result stays on show while a new scan runs and after a failed one.
    if (PI_SCAN.result) {
      chain = kept_chain(*PI_SCAN.result, settings, income);
      // Copied because a scan may replace the slot's result once the lock is gone.
      if (!chain) undrawn = *PI_SCAN.result;
    }
  }
  // Runs outside the scan lock, so drawing doesn't hold it.
  if (undrawn) chain = draw_chain(std::move(*undrawn), settings, income);
  std::string out = fmt::format(
      "<div class=\"ind-bar\"><form method=\"post\" action=\"/pi/rescan\" class=\"inline\"><button class=\"btn "
      "sm\">Rescan</button></form>{}</div>{}",
      status, note.empty() ? std::string() : fmt::format("<p class=\"alert\">{}</p>", html_escape(note)));
  if (chain) out += *chain;
  out += pi_settings_panel(settings, stored);
  out += fmt::format("<script>{}</script>", embedded_text("pi_page.js"));
  return out;
}

}  // namespace kestrin::app
