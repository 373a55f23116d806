#include "app/industry/industry_ledger_tab.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_set>
#include <vector>

#include "app/industry/industry_page.hpp"
#include "app/industry/industry_sync.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/readmodel/readmodel_sync_notes.hpp"
#include "app/web/html.hpp"
#include "core/clock.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "domain/industry_ledger.hpp"

namespace kestrin::app {
namespace {

using domain::LedgerEntry;
using domain::LedgerRow;

constexpr std::string_view JOBS_SQL =
    "SELECT product_type_id, end_date, units, cost + material_cost FROM industry_jobs WHERE activity = 1 AND status "
    "IN ('delivered', 'ready') AND product_type_id IS NOT NULL";
constexpr std::string_view SALES_SQL =
    "SELECT type_id, date, quantity, unit_price, character_id FROM transactions WHERE is_buy = 0";
constexpr std::string_view JOB_FEES_SQL = "SELECT COALESCE(SUM(cost), 0) FROM industry_jobs";
// Whether a job list, and a wallet's sales, were ever read: an archived row of either, or (for
// the jobs) a run that read a job list with nothing in it.
constexpr std::string_view ANY_JOB_SQL = "SELECT EXISTS (SELECT 1 FROM industry_jobs)";
constexpr std::string_view ANY_SALES_SQL =
    "SELECT EXISTS (SELECT 1 FROM transactions) OR EXISTS (SELECT 1 FROM networth)";
constexpr std::string_view NAME_SQL = "SELECT name FROM type_info WHERE id = ?1";

constexpr std::string_view NO_JOBS_ROW =
    "<tr><td colspan=\"9\" class=\"muted\">No finished manufacturing jobs archived yet. Jobs are recorded every 15 "
    "minutes while the app runs; sales come from the wallet archive (Finances).</td></tr>";
constexpr std::string_view NO_SCAN_ROW = "<tr><td colspan=\"8\" class=\"muted\">Shown after the first scan.</td></tr>";
constexpr std::string_view NO_COURIERS_ROW =
    "<tr><td colspan=\"8\" class=\"muted\">No courier contracts from your pilots.</td></tr>";

// A row's columns as an entry; nothing when one of them can't be read as its type.
std::optional<LedgerEntry> read_entry(const core::Row& row) {
  auto type_id = row.i64(0);
  auto date = row.text(1);
  auto quantity = row.i64(2);
  auto amount = row.f64(3);
  if (!type_id || !date || !quantity || !amount) return std::nullopt;
  return LedgerEntry{std::move(*date), *type_id, *quantity, *amount};
}

std::unordered_set<std::int64_t> stored_character_ids() {
  std::unordered_set<std::int64_t> ids;
  if (auto pilots = core::stored_pilots()) {
    for (const auto& c : **pilots) ids.insert(c.character_id);
  }
  return ids;
}

double fee_rate() {
  const auto fees = load_trader_fees(core::user_db_path());
  return (fees.broker_pct + fees.sales_tax_pct) / 100.0;
}

std::map<std::int64_t, std::string> product_names(const std::map<std::int64_t, LedgerRow>& rows) {
  std::map<std::int64_t, std::string> names;
  if (rows.empty()) return names;
  auto universe = industry_data_notice();
  if (!universe) return names;
  for (const auto& [type_id, row] : rows) {
    if (auto name = universe->query_text(NAME_SQL, type_id); name && *name) names.emplace(type_id, std::move(**name));
  }
  return names;
}

// A figure, or "-" (and no colour) while what it sums was never read.
std::string kpi(std::string_view label, bool known, double value, std::string_view extra_class = {}) {
  return fmt::format("<div class=\"kpi\"><div class=\"big{}\">{}</div><h3>{}</h3></div>",
                     extra_class.empty() || !known ? std::string() : fmt::format(" {}", extra_class),
                     known ? fmt_isk_short(value) : std::string("-"), label);
}

bool exists(core::UserDb& db, std::string_view sql) {
  auto found = db.query_i64(sql);
  return found && *found && **found != 0;
}

struct CourierRows {
  std::string html;
  double month_total = 0.0;
};

CourierRows courier_rows(const IndustryScan* scan) {
  CourierRows out;
  if (scan == nullptr) {
    out.html = NO_SCAN_ROW;
    return out;
  }
  const double now = std::max(0.0, core::now_unix_secs());
  const std::string cutoff = domain::unix_secs_to_date(now - LEDGER_COURIER_WINDOW_SECS);
  const std::size_t shown = std::min(LEDGER_COURIERS_SHOWN, scan->couriers.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& c = scan->couriers[i];
    const bool counted = c.status == "in_progress" || c.status == "outstanding" || c.status == "finished";
    if (c.date_issued >= cutoff && counted) out.month_total += c.reward;
    const std::string jumps = c.route_jumps ? std::to_string(*c.route_jumps) : "?";
    const std::string per_jump =
        c.route_jumps && *c.route_jumps > 0 ? fmt_isk_short(c.reward / static_cast<double>(*c.route_jumps)) : "—";
    std::string status = c.status;
    std::replace(status.begin(), status.end(), '_', ' ');
    out.html += fmt::format(
        "<tr><td>{}</td><td>{} → {}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td>"
        "<td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"muted\">{}</td></tr>",
        html_escape(c.date_issued), html_escape(location_short_name(*scan, c.start_location_id)),
        html_escape(location_short_name(*scan, c.end_location_id)), fmt_number(c.volume, 0),
        fmt_isk_short(c.collateral), fmt_isk_short(c.reward), jumps, per_jump, html_escape(status));
  }
  if (shown == 0) out.html = NO_COURIERS_ROW;
  return out;
}

}  // namespace

std::string render_ledger_tab(const IndustryScan* scan) {
  const auto db_path = core::user_db_path();
  const std::string hub_name(scan ? scan->market_hub.name : load_market_hub(db_path).name);
  auto db = core::open_user_db(db_path);
  if (!db) return "<p>Couldn't open the database.</p>";

  std::vector<LedgerEntry> jobs;
  (void)db->each(JOBS_SQL, [&](const core::Row& row) {
    if (auto entry = read_entry(row)) jobs.push_back(std::move(*entry));
  });

  const auto own = stored_character_ids();
  std::vector<LedgerEntry> sales;
  (void)db->each(SALES_SQL, [&](const core::Row& row) {
    auto character = row.i64(4);
    if (!character || !own.contains(*character)) return;
    if (auto entry = read_entry(row)) sales.push_back(std::move(*entry));
  });

  // Figures of jobs, or of sales, that were never read are unknown, not 0.
  const bool jobs_read =
      exists(*db, ANY_JOB_SQL) || core::get_setting(*db, INDUSTRY_JOBS_READ_KEY).value_or(std::nullopt).has_value();
  const bool sales_read = exists(*db, ANY_SALES_SQL);
  const SyncNotes notes = read_kept_sync_notes(db_path, INDUSTRY_SYNC_NOTES_KEY);
  SyncNotes sale_notes;
  if (!sales_read) {
    // The wallet archive's notes of the pilots, whose sales these would be.
    const auto pilots = core::stored_pilots();
    SyncNotes wallet = read_kept_sync_notes(db_path, FINANCE_SYNC_NOTES_KEY);
    sale_notes.seen_at = wallet.seen_at;
    for (auto& note : wallet.notes) {
      const bool of_a_pilot = pilots && std::any_of((*pilots)->begin(), (*pilots)->end(),
                                                    [&](const auto& c) { return note.starts_with(c.name + ": "); });
      const bool shown = std::find(notes.notes.begin(), notes.notes.end(), note) != notes.notes.end();
      if (of_a_pilot && !shown) add_note_once(sale_notes.notes, std::move(note));
    }
  }

  const auto rows = domain::ledger_rows(jobs, sales, fee_rate());
  const auto names = product_names(rows);
  std::map<std::int64_t, double> estimates;
  if (scan) {
    for (const auto& option : scan->rows) estimates[option.product_id] = row_margin(option.cost);
  }

  struct Product {
    std::int64_t type_id;
    const LedgerRow* row;
    double profit;
  };
  std::vector<Product> ordered;
  for (const auto& [type_id, row] : rows) ordered.push_back({type_id, &row, row.revenue - row.fees - row.cost});
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Product& a, const Product& b) { return a.profit > b.profit; });

  double total_profit = 0.0, total_revenue = 0.0, total_cost = 0.0, total_stock = 0.0;
  std::string product_rows;
  for (const auto& p : ordered) {
    const LedgerRow& r = *p.row;
    const double margin = r.revenue > 0.0 ? p.profit / r.revenue : 0.0;
    const bool sold = r.sold >= 1;
    const auto name = names.find(p.type_id);
    std::string versus = "—";
    if (auto est = estimates.find(p.type_id); est != estimates.end() && sold) {
      const double diff = (margin - est->second) * 100.0;
      versus = fmt::format("<span class=\"{}\">{:+.1f}%</span>", diff < 0.0 ? "bad" : "good", diff);
    }
    const std::string item = name != names.end() ? html_escape(name->second) : std::string("?");
    const std::string made = fmt_number(static_cast<double>(r.made), 0);
    if (!sales_read) {
      // Built, but whether any of it sold was never read.
      product_rows += fmt::format(
          "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">-</td><td class=\"num\">-</td><td "
          "class=\"num\">-</td><td class=\"num\">-</td><td class=\"num\">-</td><td class=\"num\">-</td><td "
          "class=\"num\">-</td></tr>",
          item, made);
      continue;
    }
    product_rows += fmt::format(
        "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td "
        "class=\"num\">{}</td><td class=\"num {}\">{}</td><td class=\"num\">{:.1f}%</td><td class=\"num\">{}</td><td "
        "class=\"num\">{}</td></tr>",
        item, made, fmt_number(static_cast<double>(r.sold), 0),
        sold ? fmt_isk_short(r.cost / static_cast<double>(r.sold)) : std::string("0"),
        sold ? fmt_isk_short(r.revenue / static_cast<double>(r.sold)) : std::string("0"),
        p.profit < 0.0 ? "bad" : "good", fmt_isk_short(p.profit), margin * 100.0, fmt_isk_short(r.stock_value), versus);
    total_profit += p.profit;
    total_revenue += r.revenue;
    total_cost += r.cost;
    total_stock += r.stock_value;
  }
  if (ordered.empty()) product_rows = NO_JOBS_ROW;

  double job_fees = 0.0;
  (void)db->each(JOB_FEES_SQL, [&](const core::Row& row) {
    if (auto v = row.f64(0)) job_fees = *v;
  });
  const CourierRows couriers = courier_rows(scan);

  const bool sold_known = jobs_read && sales_read;
  std::string out = "<div class=\"kpis\">";
  out += kpi("Industry profit (sold units)", sold_known, total_profit, total_profit < 0.0 ? "bad" : "good");
  out += kpi("Sold", sold_known, total_revenue);
  out += kpi("Cost of what sold", sold_known, total_cost);
  out += kpi("All job fees paid", jobs_read, job_fees);
  out += kpi("Couriers, 30 days", scan != nullptr, couriers.month_total);
  out += kpi("Unsold stock at cost", sold_known, total_stock);
  out += "</div>";
  // What the last job archive run (and, while no sale was read, the wallet archive) couldn't read.
  out += note_paragraphs(notes.notes, "bad small", notes.seen_at);
  out += note_paragraphs(sale_notes.notes, "bad small", sale_notes.seen_at);
  out += fmt::format(
      "<section class=\"panel\"><header><h2>By product</h2><span class=\"sub\">first in, first out: each {} sale is "
      "matched to the batch that made it; units you traded but didn't build don't count</span></header>"
      "<div class=\"scroll\"><table class=\"sortable\"><thead><tr><th>Item</th><th class=\"num\">Built</th><th "
      "class=\"num\">Sold</th><th class=\"num\">Cost/unit</th><th class=\"num\">Avg sale</th><th "
      "class=\"num\">Profit</th><th class=\"num\">Margin</th><th class=\"num\">Unsold at cost</th><th class=\"num\" "
      "title=\"Real margin minus the Build list's estimate\">vs estimate</th></tr></thead><tbody>{}</tbody></table>"
      "<p class=\"muted small body\">A batch's cost is its job fee plus its materials at the materials hub's price "
      "when the job was first seen (minerals from your own ore count at that price too). Courier costs are below, not "
      "in the per-item cost.</p></div></section>",
      html_escape(hub_name), product_rows);
  out += fmt::format(
      "<section class=\"panel\"><header><h2>Courier contracts</h2><span class=\"sub\">yours, with the rate per "
      "high-sec jump</span></header><div class=\"scroll\"><table><thead><tr><th>Issued</th><th>Route</th><th "
      "class=\"num\">m³</th><th class=\"num\">Collateral</th><th class=\"num\">Reward</th><th "
      "class=\"num\">Jumps</th><th class=\"num\">Per jump</th><th>Status</th></tr></thead><tbody>{}</tbody></table>"
      "</div></section>",
      couriers.html);
  return out;
}

}  // namespace kestrin::app
