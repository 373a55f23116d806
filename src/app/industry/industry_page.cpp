/*
 * Builds the HTML of the industry screen and holds the figures and text pieces its tabs share. A
 * request's raw tab value is first turned into a known id. The shared scan slot is then locked
 * just long enough to take its status text and result, and the bar, note and tab body are put
 * together from those copies. Ledger, settings and invention have branches of their own; the
 * remaining tabs go through one dispatcher that needs a finished scan.
 */
#include "app/industry/industry_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>

#include "app/industry/industry_build_list.hpp"
#include "app/industry/industry_invention_tab.hpp"
#include "app/industry/industry_ledger_tab.hpp"
#include "app/industry/industry_make_tab.hpp"
#include "app/industry/industry_research_tab.hpp"
#include "app/industry/industry_settings_tab.hpp"
#include "app/industry/industry_slots_tab.hpp"
#include "app/industry/industry_supply_tab.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/html.hpp"
#include "core/sde/sde_sync.hpp"
#include "domain/dates.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

struct IndustryTab {
  std::string_view id;
  std::string_view label;
};

// The order here is the order of the links in the bar, and the first entry gives the fallback
// label. A new id also has to go into TAKEN in resolve_industry_tab, or the page resolves it to
// another tab, and into TABS in rescan_tab, or Rescan doesn't return to it.
constexpr std::array<IndustryTab, 8> INDUSTRY_TABS = {{
    {"make", "What to make"},
    {"build", "Build list"},
    {"slots", "Slots"},
    {"supply", "Supply"},
    {"research", "Research"},
    {"invent", "Invention"},
    {"ledger", "Ledger"},
    {"settings", "Settings"},
}};

// Stands in for a tab body while the slot holds no result; the Ledger and Settings tabs are shown
// without one.
constexpr std::string_view FIRST_SCAN_PANEL =
    "<section class=\"panel\"><div class=\"body\"><p>The first scan runs a minute after the app starts and every 30 "
    "minutes after that. Rescan starts one now.</p></div></section>";

std::string_view tab_label(std::string_view id) {
  for (const auto& t : INDUSTRY_TABS) {
    if (t.id == id) return t.label;
  }
  return INDUSTRY_TABS[0].label;
}

// Running wins over an error and an error over a result, so during a rescan the bar shows progress
// while the body still shows the last result. It reads the slot without locking, so the caller
// must hold the slot's mutex.
std::string status_text(const IndustrySlot& slot) {
  if (slot.running) return fmt::format("<span class=\"muted\">{}</span>", html_escape(slot.status));
  if (!slot.error.empty()) return fmt::format("<span class=\"bad\">{}</span>", html_escape(scan_error_text(slot)));
  if (!slot.result) {
    return "<span class=\"muted\">No scan yet: Rescan reads prices and your pilots (about a minute).</span>";
  }
  return fmt::format("<span class=\"muted small\">Scanned {} · {:.0f}s</span>",
                     domain::unix_secs_to_date(slot.result->scanned_at), slot.result->elapsed_secs);
}

// The body of a tab given the last result.
std::string tab_body(std::string_view tab, const IndustryScan& scan, std::optional<std::int64_t> type_id) {
  // The ledger, settings and invent ids are taken by industry_page_parts before it calls this.
  if (tab == "make") return render_make_tab(scan);
  if (tab == "build") return render_build_list(scan, type_id);
  if (tab == "slots") return render_slots_tab(scan);
  if (tab == "supply") return render_supply_tab(scan);
  if (tab == "research") return render_research_tab(scan);
  return not_built_panel(tab_label(tab));
}

}  // namespace

// "make" is not in TAKEN, so it shares the fallback with unknown and empty values: with an item
// selected all of them open "build", because the Build list is the tab that takes the item.
std::string resolve_industry_tab(std::string_view tab, bool has_type_id) {
  static constexpr std::string_view TAKEN[] = {"build", "slots", "supply", "invent", "ledger", "research", "settings"};
  for (auto id : TAKEN) {
    if (tab == id) return std::string(id);
  }
  return has_type_id ? "build" : "make";
}

core::Seam<std::function<void(std::string_view)>>& industry_tab_seam() {
  static core::Seam<std::function<void(std::string_view)>> seam;
  return seam;
}

PageParts industry_page_parts(std::string_view raw_tab, std::optional<std::int64_t> type_id, std::string_view note) {
  // From here on the tab is one of the fixed ids, which is why it goes into the links and the
  // hidden field unescaped, unlike the note.
  const std::string tab = resolve_industry_tab(raw_tab, type_id.has_value());
  // The slot's lock is held only to copy what the page shows of it: a tab is built without it,
  // so no tab waits for another's, nor the scan to publish its progress for a page.
  std::string status;
  IndustryResult scan;
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    status = status_text(INDUSTRY_SCAN);
    scan = INDUSTRY_SCAN.result;
  }
  // Called after the block above has released the mutex, so a watch can take the slot's lock
  // itself.
  if (auto watch = industry_tab_seam().get()) watch(tab);
  std::string links;
  for (const auto& t : INDUSTRY_TABS) {
    links +=
        fmt::format("<a class=\"tab{}\" href=\"/industry?tab={}\">{}</a>", t.id == tab ? " on" : "", t.id, t.label);
  }
  const std::string note_html =
      note.empty() ? std::string() : fmt::format("<p class=\"alert\">{}</p>", html_escape(note));
  std::string page = fmt::format(
      "<div class=\"ind-bar\"><nav class=\"tabs\">{}</nav>\n        <form method=\"post\" action=\"/industry/rescan\" "
      "class=\"inline\"><input type=\"hidden\" name=\"tab\" value=\"{}\"><button class=\"btn sm\">Rescan</button>"
      "</form>{}</div>{}",
      links, tab, status, note_html);

  // Handled before the check for a missing result, so ledger_tab_parts must accept an empty one.
  // The bar is put in front of the ledger's head, leaving its other parts as they came.
  if (tab == "ledger") {
    PageParts ledger = ledger_tab_parts(scan);
    ledger.head.insert(0, page);
    return ledger;
  }
  if (tab == "settings") {
    // The pointer is null until a scan has finished.
    page += render_industry_settings_tab(scan.get());
  } else if (!scan) {
    // This comes before the invention branch, so that tab too waits for a first scan although it
    // reads another slot.
    page += FIRST_SCAN_PANEL;
  } else if (tab == "invent") {
    page += render_invention_tab();  // reads its own slot
  } else {
    page += tab_body(tab, *scan, type_id);
  }
  return PageParts{std::move(page), nullptr, {}};
}

std::string render_industry_page(std::string_view tab, std::optional<std::int64_t> type_id, std::string_view note) {
  return industry_page_parts(tab, type_id, note).text();
}

// The unit is chosen before rounding: 5400 s is 1.5 h and reads "2 h", 47.6 h reads "48 h", and
// exactly 48 h reads "2 days".
std::string duration_text(double secs) {
  const double hours = secs / 3600.0;
  if (hours >= 48.0) return fmt::format("{:.0f} days", hours / 24.0);
  if (hours >= 1.0) return fmt::format("{:.0f} h", hours);
  return fmt::format("{:.0f} min", secs / 60.0);
}

// A run count of -1 marks an original. With no copy owned the chip gives the price, or a bare
// "Buy" when the scan found none.
Chip blueprint_chip(const BuildOption& row) {
  if (!row.copies.empty()) {
    const auto& first = row.copies.front();
    if (first.runs == -1) return {fmt::format("{} · BPO", first.owner), "good"};
    return {fmt::format("{} · BPC {}", first.owner, domain::count_of(first.runs, "run", "runs")), "good"};
  }
  if (row.bp_price) return {fmt::format("Buy {}", fmt_isk_short(*row.bp_price)), ""};
  return {"Buy", ""};
}

std::string builder_chips(const std::vector<std::string>& names) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(3, names.size());
  for (std::size_t i = 0; i < shown; ++i) out += fmt::format("<span class=\"chip\">{}</span>", html_escape(names[i]));
  if (names.size() > 3) {
    std::vector<std::string> rest(names.begin() + 3, names.end());
    out +=
        fmt::format("<span class=\"chip\" title=\"{}\">+{}</span>", html_escape(domain::join(rest, ", ")), rest.size());
  }
  return out;
}

// "Jita IV - Moon 4 - Caldari Navy Assembly Plant" gives "Jita IV". The scan looks up no names for
// player structures, so those read "structure".
std::string location_short_name(const IndustryScan& scan, std::int64_t id) {
  auto it = scan.names.find(id);
  if (it == scan.names.end()) return "structure";
  const auto cut = it->second.find(" - ");
  return cut == std::string::npos ? it->second : it->second.substr(0, cut);
}

// The scarcest material decides: with 100 held of a line needing 30 and 50 of a line needing 20,
// the covers are 3 and 2, so 2 runs. A material not in stock makes it 0, and so does a row without
// usable lines.
std::int64_t runs_on_hand(const BuildOption& row, const std::map<std::int64_t, std::int64_t>& stock) {
  if (stock.empty()) return 0;
  std::optional<std::int64_t> runs;
  for (const auto& line : row.cost.lines) {
    // Skipping these also keeps the division below from dividing by zero.
    if (line.quantity <= 0) continue;
    auto held = stock.find(line.type_id);
    const std::int64_t have = held != stock.end() ? held->second : 0;
    const std::int64_t covered = have <= 0 ? 0 : have / line.quantity;
    runs = runs ? std::min(*runs, covered) : covered;
  }
  return runs.value_or(0);
}

// Revenue of 1000 with costs of 700 for 100 units gives 3 a unit. The divisor is held at 1 or
// more, while the first member returns the unit count as it stands, even 0.
std::pair<std::int64_t, double> unit_profit(const BuildCost& cost) {
  const double profit = cost.revenue - cost.materials - cost.job_fee - cost.haul_in - cost.haul_out - cost.sale_fees;
  const std::int64_t units = std::max<std::int64_t>(1, cost.units_per_run);
  return {cost.units_per_run, profit / static_cast<double>(units)};
}

double total_cost(const BuildCost& cost) {
  return cost.materials + cost.job_fee + cost.haul_in + cost.haul_out + cost.sale_fees;
}

// Revenue of 200 and costs of 150 give 0.25; a loss gives a negative margin.
double row_margin(const BuildCost& cost) {
  return cost.revenue > 0.0 ? (cost.revenue - total_cost(cost)) / cost.revenue : 0.0;
}

// The cap keeps 100 for rows that need nothing else: a share of 0.998 shows as 99, not as a
// rounded 100.
double ore_percent(const BuildOption& row) {
  return row.all_own_ore ? 100.0 : std::min(99.0, 100.0 * row.own_ore_share);
}

std::string type_icon_url(std::string_view images_base, std::int64_t type_id, int size) {
  return html_escape(fmt::format("{}/types/{}/icon?size={}", images_base, type_id, size));
}

// The installed build is checked first, so that data not yet downloaded gives the notice meant for
// users rather than the text of a failed open.
std::expected<core::UniverseDb, std::string> industry_data_notice() {
  const auto path = core::universe_db_path();
  if (!core::installed_sde_build(path)) return std::unexpected(std::string(SDE_NOT_LOADED));
  auto db = core::open_universe_plain();
  if (!db) return std::unexpected(db.error());
  return std::move(*db);
}

}  // namespace kestrin::app
