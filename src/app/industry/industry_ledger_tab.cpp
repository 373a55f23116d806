/*
 * Draws the Ledger tab: six totals, a table of products and a table of courier contracts.
 * ledger_tab_parts gets the matched figures, then product_rows reuses or redraws the product table
 * from them, the product names and the last scan. The product totals are summed in the same pass
 * that draws the rows, so the two agree. Two caches last as long as the process: the names, kept
 * per universe file, and the rows last drawn, behind a mutex that isn't held while names are read
 * or rows drawn. Whatever was never read is shown as "-", not as 0. prepare_ledger_tab runs the
 * same path ahead of a view just to fill what is kept.
 */
#include "app/industry/industry_ledger_tab.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "app/industry/industry_ledger_figures.hpp"
#include "app/industry/industry_page.hpp"
#include "app/industry/industry_sync.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/readmodel/readmodel_sync_notes.hpp"
#include "app/web/html.hpp"
#include "core/clock.hpp"
#include "core/store.hpp"
#include "core/universe_file_key.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"

namespace kestrin::app {
namespace {

using domain::LedgerRow;

constexpr std::string_view NAME_SQL = "SELECT name FROM type_info WHERE id = ?1";

// The colspan of a placeholder row has to match the headings in ledger_tab_parts: nine for
// products, eight for couriers.
constexpr std::string_view NO_JOBS_ROW =
    "<tr><td colspan=\"9\" class=\"muted\">No finished manufacturing jobs archived yet. Jobs are recorded every 15 "
    "minutes while the app runs; sales come from the wallet archive (Finances).</td></tr>";
constexpr std::string_view NO_SCAN_ROW = "<tr><td colspan=\"8\" class=\"muted\">Shown after the first scan.</td></tr>";
constexpr std::string_view NO_COURIERS_ROW =
    "<tr><td colspan=\"8\" class=\"muted\">No courier contracts from your pilots.</td></tr>";

double fee_rate() {
  const auto fees = load_trader_fees(core::user_db_path());
  return (fees.broker_pct + fees.sales_tax_pct) / 100.0;
}

// The products' names in universe.db, kept while the file stays as it was; none when it can't
// be read.
struct ProductNames {
  // The ids the names were asked for, in ascending order. Compared whole, so one product more or
  // less makes the kept names stale.
  std::vector<std::int64_t> products;
  // Holds only the ids a name was found for; drawing falls back to the id for the rest.
  std::map<std::int64_t, std::string> names;
};

// Keeps the asked ids in the result even when no name could be read, so that product_names can
// still tell which products it was for.
std::shared_ptr<const ProductNames> read_product_names(std::vector<std::int64_t> products) {
  auto out = std::make_shared<ProductNames>();
  out->products = std::move(products);
  if (out->products.empty()) return out;
  auto universe = industry_data_notice();
  if (!universe) return out;
  for (auto type_id : out->products) {
    // The answer is nested: the outer part says whether the query worked, the inner one whether
    // there was a name. Both are tested before the text is moved out.
    if (auto name = universe->query_text(NAME_SQL, type_id); name && *name)
      out->names.emplace(type_id, std::move(**name));
  }
  return out;
}

// Gives the same object back while the file and the set of products are unchanged; product_rows
// relies on this when it compares names by address.
std::shared_ptr<const ProductNames> product_names(const LedgerFigures& figures) {
  static core::KeptPerUniverseFile<ProductNames> kept;
  std::vector<std::int64_t> products;
  products.reserve(figures.rows.size());
  for (const auto& [type_id, row] : figures.rows) products.push_back(type_id);
  const auto path = core::universe_db_path();
  auto found = kept.find(path);
  if (found.value && found.value->products == products) return found.value;
  // Without a key there is nothing to keep the names under, so they are read for this call alone.
  if (!found.value && !found.key) return read_product_names(std::move(products));
  // A kept value of other products: the state now is looked up again to keep the new one.
  auto key = found.key ? found.key : core::read_universe_file_key(path);
  // Read after the key was taken. Were the file replaced in between, the names would be filed
  // under the earlier key and not under that of the new file.
  auto names = read_product_names(std::move(products));
  if (key) kept.keep(path, *key, names);
  return names;
}

// A figure, or "-" (and no colour) while what it sums was never read.
std::string kpi(std::string_view label, bool known, double value, std::string_view extra_class = {}) {
  // An unknown figure loses its class too, so a dash isn't coloured good or bad. The label goes
  // into the markup unescaped; callers pass fixed text.
  return fmt::format("<div class=\"kpi\"><div class=\"big{}\">{}</div><h3>{}</h3></div>",
                     extra_class.empty() || !known ? std::string() : fmt::format(" {}", extra_class),
                     known ? fmt_isk_short(value) : std::string("-"), label);
}

struct CourierRows {
  std::string html;
  double month_total = 0.0;
};

// Draws the first LEDGER_COURIERS_SHOWN contracts in the scan's own order. A null scan gives the
// "after the first scan" row, which is kept apart from a scan that found no contracts.
CourierRows courier_rows(const IndustryScan* scan) {
  CourierRows out;
  if (scan == nullptr) {
    out.html = NO_SCAN_ROW;
    return out;
  }
  const double now = std::max(0.0, core::now_unix_secs());
  // The window is compared as text, so this date and date_issued must both be written year first
  // for the order of the text to be the order in time.
  const std::string cutoff = domain::unix_secs_to_date(now - LEDGER_COURIER_WINDOW_SECS);
  const std::size_t shown = std::min(LEDGER_COURIERS_SHOWN, scan->couriers.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& c = scan->couriers[i];
    // Only these three states add their reward to the total. A contract in another state still
    // gets its row.
    const bool counted = c.status == "in_progress" || c.status == "outstanding" || c.status == "finished";
    if (c.date_issued >= cutoff && counted) out.month_total += c.reward;
    const std::string jumps = c.route_jumps ? std::to_string(*c.route_jumps) : "?";
    // Zero jumps would divide by zero and unknown jumps have no rate, so both show a dash. A
    // reward of 12,000,000 over 8 jumps shows the short form of 1,500,000.
    const std::string per_jump =
        c.route_jumps && *c.route_jumps > 0 ? fmt_isk_short(c.reward / static_cast<double>(*c.route_jumps)) : "—";
    // A copy for display, "in_progress" becoming "in progress"; the test for `counted` needs the
    // stored spelling.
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

// The By product rows and their totals, as drawn from one state of the figures, the names and
// the scan's estimates.
struct ProductRows {
  // Shared and const, so the kept rows and the pages using them hold one text without copying it.
  // Null means nothing has been drawn yet, which product_rows tests for.
  std::shared_ptr<const std::string> html;
  double profit = 0.0;
  double revenue = 0.0;
  double cost = 0.0;
  double stock = 0.0;
  std::int64_t sold = 0;
};

// Sorts the products by profit, draws one row each and adds up the totals on the way. It touches
// no shared state, so it can run without a lock.
ProductRows draw_product_rows(const LedgerFigures& figures, const ProductNames& names, const IndustryScan* scan) {
  std::map<std::int64_t, double> estimates;
  if (scan) {
    // Keyed by product: if the scan has several rows for one product, the last one's margin is the
    // estimate.
    for (const auto& option : scan->rows) estimates[option.product_id] = row_margin(option.cost);
  }
  struct Product {
    std::int64_t type_id;
    // Points into figures.rows, so it is good only while the figures live and are unchanged.
    const LedgerRow* row;
    double profit;
  };
  std::vector<Product> ordered;
  ordered.reserve(figures.rows.size());
  // Profit is what the sales brought less the row's fees and the cost of the units: 100M revenue,
  // 5M fees and 80M cost leave 15M.
  for (const auto& [type_id, row] : figures.rows) ordered.push_back({type_id, &row, row.revenue - row.fees - row.cost});
  // Stable, so products with equal profit stay in type id order and a redraw doesn't shuffle them.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Product& a, const Product& b) { return a.profit > b.profit; });

  ProductRows out;
  std::string html;
  html.reserve(ordered.size() * 260);
  const bool sales_read = figures.any_wallet;
  for (const auto& p : ordered) {
    const LedgerRow& r = *p.row;
    const auto name = names.names.find(p.type_id);
    // A product without a name in the static data goes by its type id.
    const std::string item = name != names.names.end() ? html_escape(name->second) : std::to_string(p.type_id);
    const std::string made = fmt_number(static_cast<double>(r.made), 0);
    if (!sales_read) {
      // Built, but whether any of it sold was never read.
      html += fmt::format(
          "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">-</td><td class=\"num\">-</td><td "
          "class=\"num\">-</td><td class=\"num\">-</td><td class=\"num\">-</td><td class=\"num\">-</td><td "
          "class=\"num\">-</td></tr>",
          item, made);
      // Leaves out the totals below as well. They stay 0, and ledger_tab_parts shows them as "-"
      // because it tests the same any_wallet flag.
      continue;
    }
    // An unsold product still reaches the totals below, where its stock value counts.
    if (r.sold < 1) {
      // Never sold: there is no sale to draw a price, a profit or a margin from.
      html += fmt::format(
          "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">0</td><td class=\"num\">-</td><td "
          "class=\"num\">-</td><td class=\"num\">-</td><td class=\"num\">-</td><td class=\"num\">{}</td><td "
          "class=\"num\">—</td></tr>",
          item, made, fmt_isk_short(r.stock_value));
    } else {
      // Revenue can be 0 although units sold, and then the margin is taken as 0 instead of
      // dividing by it.
      const double margin = r.revenue > 0.0 ? p.profit / r.revenue : 0.0;
      std::string versus = "—";
      if (auto est = estimates.find(p.type_id); est != estimates.end()) {
        // The difference is in percentage points: a real margin of 0.15 against an estimate of
        // 0.20 gives -5.0, drawn as bad. A product the scan has no row for keeps the dash.
        const double diff = (margin - est->second) * 100.0;
        versus = fmt::format("<span class=\"{}\">{:+.1f}%</span>", diff < 0.0 ? "bad" : "good", diff);
      }
      // At least 1 in this branch, so both per-unit divisions below are defined.
      const double sold = static_cast<double>(r.sold);
      html += fmt::format(
          "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td "
          "class=\"num\">{}</td><td class=\"num {}\">{}</td><td class=\"num\">{:.1f}%</td><td "
          "class=\"num\">{}</td><td class=\"num\">{}</td></tr>",
          item, made, fmt_number(sold, 0), fmt_isk_short(r.cost / sold), fmt_isk_short(r.revenue / sold),
          p.profit < 0.0 ? "bad" : "good", fmt_isk_short(p.profit), margin * 100.0, fmt_isk_short(r.stock_value),
          versus);
    }
    out.profit += p.profit;
    out.revenue += r.revenue;
    out.cost += r.cost;
    out.stock += r.stock_value;
    out.sold += r.sold;
  }
  if (ordered.empty()) html = NO_JOBS_ROW;
  out.html = std::make_shared<const std::string>(std::move(html));
  return out;
}

// The rows last drawn, used while the figures, the names and the scan are the same.
ProductRows product_rows(const LedgerFiguresPtr& figures, const IndustryResult& scan) {
  // What the kept rows were drawn from, next to the rows. The scan is held weakly so that this
  // cache doesn't keep an old scan in memory, and its address is only compared, not followed.
  struct Drawn {
    std::uint64_t generation = 0;
    std::shared_ptr<const ProductNames> names;
    std::weak_ptr<const IndustryScan> scan;
    const IndustryScan* scan_at = nullptr;
    ProductRows rows;
  };
  static std::mutex mutex;
  static Drawn drawn;
  // Fetched before the lock is taken, as this may have to read the universe file.
  auto names = product_names(*figures);
  {
    std::lock_guard lock(mutex);
    // A scan still alive at the kept address is the same scan.
    const bool same_scan = drawn.scan_at == scan.get() && (scan == nullptr || drawn.scan.lock() == scan);
    // Names are compared by address. The kept pointer holds the old object alive, so a new one
    // can't turn up at the same address and pass for it.
    if (drawn.rows.html && drawn.generation == figures->generation && drawn.names == names && same_scan) {
      return drawn.rows;
    }
  }
  // Drawn without the lock: two callers who both find the rows stale both draw them, and the last
  // to finish is the one kept.
  ProductRows rows = draw_product_rows(*figures, *names, scan.get());
  std::lock_guard lock(mutex);
  drawn = Drawn{figures->generation, std::move(names), scan, scan.get(), rows};
  return rows;
}

// Whether the last run of a pilot's read failed: the kept notes that start with a stored
// pilot's name and then `after`.
bool names_a_pilot(const std::vector<std::string>& notes,
                   const std::expected<std::shared_ptr<const core::PilotList>, core::StoreError>& pilots,
                   std::string_view after) {
  // All of `after` must follow the name at once. With " jobs: ", the note "Alpha Two jobs: timed
  // out" matches a pilot called Alpha Two but not one called Alpha. If the pilots can't be read,
  // no note counts as theirs.
  if (!pilots) return false;
  return std::any_of(notes.begin(), notes.end(), [&](const std::string& note) {
    return std::any_of((*pilots)->begin(), (*pilots)->end(), [&](const core::Character& c) {
      return note.size() > c.name.size() && note.starts_with(c.name) &&
             std::string_view(note).substr(c.name.size()).starts_with(after);
    });
  });
}

}  // namespace

PageParts ledger_tab_parts(const IndustryResult& scan) {
  const auto db_path = core::user_db_path();
  // The scan's own hub comes first, so the heading names the hub its figures were made for; the
  // stored choice serves until there is a scan.
  const std::string hub_name(scan ? scan->market_hub.name : load_market_hub(db_path).name);
  const auto pilots = core::stored_pilots();
  std::vector<std::int64_t> own;
  if (pilots) {
    for (const auto& c : **pilots) own.push_back(c.character_id);
  }
  // An unreadable pilot list leaves `own` empty here, which asks for the figures of no pilots.
  auto figures = ledger_figures(db_path, std::move(own), fee_rate());
  if (!figures) return PageParts{"<p>Couldn't open the database.</p>", nullptr, {}};
  const LedgerFigures& f = **figures;

  // Figures of jobs, or of sales, that were never read are unknown, not 0.
  const bool jobs_read =
      f.any_job || core::get_setting(db_path, INDUSTRY_JOBS_READ_KEY).value_or(std::nullopt).has_value();
  const bool sales_read = f.any_wallet;
  const SyncNotes notes = read_kept_sync_notes(db_path, INDUSTRY_SYNC_NOTES_KEY);
  const SyncNotes wallet_notes = read_kept_sync_notes(db_path, FINANCE_SYNC_NOTES_KEY);
  const bool jobs_failed = names_a_pilot(notes.notes, pilots, " jobs: ");
  const bool wallet_failed = names_a_pilot(wallet_notes.notes, pilots, ": ");
  // The wallet archive's notes of the pilots, whose sales these would be, each run's with its time.
  SyncNotes sale_notes{{}, wallet_notes.seen_at};
  if (!sales_read) {
    for (const auto& note : wallet_notes.notes) {
      // Notes already listed for the job archive are passed over, so the same text doesn't stand
      // twice under the totals.
      const bool shown = std::find(notes.notes.begin(), notes.notes.end(), note) != notes.notes.end();
      if (!shown && names_a_pilot({note}, pilots, ": ")) add_note_once(sale_notes.notes, note);
    }
  }

  const ProductRows rows = product_rows(*figures, scan);
  const CourierRows couriers = courier_rows(scan.get());

  // Nothing sold while a pilot's jobs or wallet couldn't be read: that nothing is not known.
  const bool sold_known = jobs_read && sales_read && !(rows.sold == 0 && (jobs_failed || wallet_failed));
  std::string head = "<div class=\"kpis\">";
  head += kpi("Industry profit (sold units)", sold_known, rows.profit, rows.profit < 0.0 ? "bad" : "good");
  head += kpi("Sold", sold_known, rows.revenue);
  head += kpi("Cost of what sold", sold_known, rows.cost);
  // Each figure depends on its own source: job fees show as soon as jobs were read, even with no
  // sale stored, and the courier total waits only for a scan.
  head += kpi("All job fees paid", jobs_read, f.job_fees);
  head += kpi("Couriers, 30 days", scan != nullptr, couriers.month_total);
  head += kpi("Unsold stock at cost", sold_known, rows.stock);
  head += "</div>";
  // What the last job archive run (and, while no sale was read, the wallet archive) couldn't read.
  head += note_paragraphs(notes.notes, "bad small", notes.seen_at);
  head += note_paragraphs(sale_notes.notes, "bad small", sale_notes.seen_at);
  head += fmt::format(
      "<section class=\"panel\"><header><h2>By product</h2><span class=\"sub\">first in, first out: each {} sale is "
      "matched to the batch that made it; units you traded but didn't build don't count</span></header>"
      "<div class=\"scroll\"><table class=\"sortable\"><thead><tr><th>Item</th><th class=\"num\">Built</th><th "
      "class=\"num\">Sold</th><th class=\"num\">Cost/unit</th><th class=\"num\">Avg sale</th><th "
      "class=\"num\">Profit</th><th class=\"num\">Margin</th><th class=\"num\">Unsold at cost</th><th class=\"num\" "
      "title=\"Real margin minus the Build list's estimate\">vs estimate</th></tr></thead><tbody>",
      html_escape(hub_name));
  std::string tail = fmt::format(
      "</tbody></table><p class=\"muted small body\">A batch's cost is its job fee plus its materials at the materials "
      "hub's price when the job was first seen (minerals from your own ore count at that price too). Courier costs "
      "are below, not in the per-item cost.</p></div></section>"
      "<section class=\"panel\"><header><h2>Courier contracts</h2><span class=\"sub\">yours, with the rate per "
      "high-sec jump</span></header><div class=\"scroll\"><table><thead><tr><th>Issued</th><th>Route</th><th "
      "class=\"num\">m³</th><th class=\"num\">Collateral</th><th class=\"num\">Reward</th><th "
      "class=\"num\">Jumps</th><th class=\"num\">Per jump</th><th>Status</th></tr></thead><tbody>{}</tbody></table>"
      "</div></section>",
      couriers.html);
  // The head ends inside an open table body and the tail starts by closing it, so the three pieces
  // fit together only in this order. The rows go in as the shared text, not as a copy.
  return PageParts{std::move(head), rows.html, std::move(tail)};
}

std::string render_ledger_tab(const IndustryResult& scan) { return ledger_tab_parts(scan).text(); }

// The result is dropped; what matters is that the figures, names and rows are up to date
// afterwards.
void prepare_ledger_tab() {
  IndustryResult scan;
  {
    // Held only to copy the pointer. The reading and drawing that follow run on that copy, so a
    // scan being stored doesn't wait for them.
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    scan = INDUSTRY_SCAN.result;
  }
  (void)ledger_tab_parts(scan);
}

}  // namespace kestrin::app
