/*
 * Builds the HTML of the LP store page from the latest scan. render_lp_page takes LP_SCAN's lock,
 * writes the tab bar with the scan's status, then passes the result to the body of one tab; the
 * buy and points bodies come from lp_plan, which calls back into the icon, store cell, filter bar
 * and script helpers defined here. The offers body gives each scan row a table row and a template
 * with its inspector, both carrying the same offer key. Rows and corporations are used through
 * pointers into the scan, so they hold only while the lock is held.
 */
#include "app/lp/lp_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "app/jobs/kept_problems.hpp"
#include "app/lp/lp_plan.hpp"
#include "app/web/embedded.hpp"
#include "app/web/html.hpp"
#include "core/endpoints.hpp"
#include "domain/dates.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

constexpr std::string_view IND8 = "\n        ";
constexpr std::string_view IND10 = "\n          ";

std::string num(double v) { return fmt_number(v, 0); }
std::string isk(double v) { return fmt_isk_short(v); }
const char* plural(std::int64_t n) { return n == 1 ? "" : "s"; }

std::string quantity_prefix(std::int64_t quantity) {
  return quantity >= 2 ? fmt::format("{} × ", quantity) : std::string();
}

// The first case that holds decides: a running scan hides the last error, and an error hides the
// time of the last good scan. The tabs look only at the result, so a page can show an error here
// above the offers of a result the slot still holds.
std::string status_line(const ScanSlot<LpScan>& slot) {
  if (slot.running) return fmt::format(R"(<span class="muted">{}</span>)", html_escape(slot.status));
  if (!slot.error.empty()) {
    return fmt::format(R"(<span class="bad">{}{}</span>)", page_text_html(slot.error),
                       html_escape(seen_at_text(slot.error_at)));
  }
  if (!slot.result) {
    return R"(<span class="muted">No scan yet: Rescan reads your LP and the stores (about a minute the first time).</span>)";
  }
  return fmt::format(R"(<span class="muted small">Scanned {} · {:.0f}s</span>)",
                     domain::unix_secs_to_date(slot.result->scanned_at), slot.result->elapsed_secs);
}

// `tab` must be one of lp_tab_word's words: it is compared with the table below to mark the open
// tab, and it goes unescaped into the hidden field that tells the rescan which tab it came from.
std::string bar(const ScanSlot<LpScan>& slot, std::string_view tab) {
  static constexpr std::pair<std::string_view, std::string_view> TABS[] = {
      {"buy", "What to buy"}, {"offers", "All offers"}, {"points", "Your points"}};
  std::string links;
  for (const auto& [word, label] : TABS) {
    links += fmt::format(R"(<a class="tab{}" href="/lp?tab={}">{}</a>)", word == tab ? " on" : "", word, label);
  }
  // The reload script is written only while a scan runs. Each reload renders the bar again, so the
  // page polls about every 4 seconds and stops by itself at the first render after the scan has
  // ended.
  return fmt::format(
      R"(<div class="ind-bar"><nav class="tabs">{}</nav>{}<form method="post" action="/lp/rescan" class="inline"><input type="hidden" name="tab" value="{}"><button class="btn sm">Rescan</button></form>{}{}</div>)",
      links, IND8, tab, status_line(slot),
      slot.running ? "<script>setTimeout(() => location.reload(), 4000);</script>" : "");
}

// Being listed in `buyers` isn't enough: a buyer can be there with 0 redemptions, which means the
// pilot can't redeem this offer even once.
bool affordable(const LpRow& row) {
  return std::any_of(row.buyers.begin(), row.buyers.end(), [](const LpBuyer& b) { return b.redemptions >= 1; });
}

// Joins names as "|Ann|Bob|", with a bar on both sides, so that a search for "|Ann|" finds that
// pilot and not "|Annika|". With nobody to name, the text is a single "|".
std::string pilot_bars(const LpRow& row, bool affording_only) {
  std::string text = "|";
  for (const auto& b : row.buyers) {
    if (affording_only && b.redemptions < 1) continue;
    text += b.pilot + "|";
  }
  return html_escape(text);
}

// The data attributes carry what a row can be filtered by: `data-has` names all buyers,
// `data-afford` only those who can redeem at least once. `current` marks the row whose inspector
// is open at first. A corporation the scan doesn't know leaves its name and faction empty.
std::string offer_row(const LpRow& row, const LpScan& scan, bool current) {
  const auto& o = row.offer;
  const auto* corp = lp_corporation(scan, o.corporation_id);
  const double listing = row.value.listing_isk_per_lp(o.lp_cost);
  const double instant = row.value.instant_isk_per_lp(o.lp_cost);
  std::string isk_text = isk(o.isk_cost);
  // Counts kinds of item, not units: an offer that wants 50 of one item and 2 of another reads "+
  // 2 items". The inspector gives the quantities and what they cost.
  if (!row.hand_in.empty()) {
    isk_text = fmt::format("{} + {} item{}", isk_text, row.hand_in.size(),
                           plural(static_cast<std::int64_t>(row.hand_in.size())));
  }
  std::string chips;
  // Only the first three buyers get a chip; the others still count in `data-has` and `data-afford`
  // and are listed in the inspector. A buyer without a redemption is muted.
  for (std::size_t i = 0; i < row.buyers.size() && i < 3; ++i) {
    const auto& b = row.buyers[i];
    chips += fmt::format(R"(<span class="chip{}">{} ×{}</span>)", b.redemptions < 1 ? " muted" : "",
                         html_escape(b.pilot), num(static_cast<double>(b.redemptions)));
  }
  // Placeholders are filled by position, so a new column needs its argument at the matching place
  // and a heading in render_lp_offers_tab. Zero ISK per LP counts as good. The visible daily
  // volume has one decimal below 10 and none from 10 on, while `data-daily` has one decimal at any
  // size.
  return fmt::format(
      R"(<tr data-key="{}" data-copyv="{}" data-can="{}" data-has="{}" data-afford="{}" data-faction="{}" data-daily="{:.1f}"{}><td>{}{}{}</td><td>{}</td><td class="num">{}</td><td class="num">{}</td><td class="num"><b class="{}">{:.0f}</b></td><td class="num {}">{:.0f}</td><td class="num">{}</td><td class="num">{}</td><td><div class="ind-who">{}</div></td><td>{}</td></tr>)",
      domain::lp_offer_key(o), html_escape(row.name), affordable(row) ? "1" : "0", pilot_bars(row, false),
      pilot_bars(row, true), corp ? html_escape(corp->faction) : "", row.daily_volume,
      current ? R"( class="current")" : "", lp_type_icon(o.type_id, 32, 20, true) + " ", quantity_prefix(o.quantity),
      html_escape(row.name), corp ? html_escape(corp->name) : "", num(static_cast<double>(o.lp_cost)),
      html_escape(isk_text), listing >= 0 ? "good" : "bad", listing, instant >= 0 ? "good" : "bad", instant,
      fmt_number(row.daily_volume, row.daily_volume < 10 ? 1 : 0), num(static_cast<double>(row.week_redemptions)),
      chips, render_lp_store_cell(corp));
}

// Picks the row whose inspector is open at first: the offer asked for, else the first row some
// pilot can redeem, else the first row. An offer that isn't in this scan falls through to the
// defaults. The caller compares the returned pointer with the addresses of its own rows, so pass
// the scan itself and not a copy.
const LpRow* selected_row(const LpScan& scan, std::optional<std::int64_t> offer) {
  if (scan.rows.empty()) return nullptr;
  if (offer) {
    for (const auto& row : scan.rows)
      if (domain::lp_offer_key(row.offer) == *offer) return &row;
  }
  for (const auto& row : scan.rows)
    if (affordable(row)) return &row;
  return &scan.rows.front();
}

std::string jumps_text(const std::optional<std::int64_t>& jumps) {
  return jumps ? domain::count_of(*jumps, "jump", "jumps") : std::string("?");
}

}  // namespace

// The match is case-sensitive, so "Offers" gives "buy". The returned views point to string
// literals and stay valid after the argument is gone.
std::string_view lp_tab_word(std::string_view tab) {
  if (tab == "offers") return "offers";
  if (tab == "points") return "points";
  return "buy";
}

// An empty text, a sign or a blank gives no value, and so does a number too large for 64 bits.
// Leading zeros are accepted: "007" is 7.
std::optional<std::int64_t> lp_offer_param(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    // Tests before multiplying, because signed overflow is undefined. The maximum is
    // 9223372036854775807: with 922337203685477580 read so far, a last digit 7 still fits, since
    // (max - 7) / 10 is that same number, while for an 8 the bound drops to 922337203685477579 and
    // the text is refused.
    if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The pointer leads into the scan's own map, so it is good only as long as the scan is. A balance
// or offer may name a corporation the map lacks, which is why callers test for nullptr.
const LpCorporation* lp_corporation(const LpScan& scan, std::int64_t corporation_id) {
  auto it = scan.corporations.find(corporation_id);
  return it != scan.corporations.end() ? &it->second : nullptr;
}

// The requested size may be larger than the shown one, as in the inspector with 64 and 44.
// "?size=" is appended to the address, so the endpoint must give one without a query of its own.
std::string lp_type_icon(std::int64_t type_id, int size, int shown, bool lazy) {
  return fmt::format(R"(<img src="{}?size={}" width="{}" height="{}" alt=""{}>)",
                     html_escape(core::endpoint_url("images", fmt::format("/types/{}/icon", type_id))), size, shown,
                     shown, lazy ? R"( loading="lazy")" : "");
}

// An inline script runs as soon as the browser's parser reaches it and finds only the elements
// read before it, so tab bodies append this after the filter bar and the table.
std::string lp_page_script() { return fmt::format("<script>{}</script>", embedded_text("lp_page.js")); }

// A null corporation and one without a store read the same. When the jumps aren't known the label
// stands alone.
std::string render_lp_store_cell(const LpCorporation* corporation) {
  if (!corporation || !corporation->store) return R"(<span class="muted">no high-sec store</span>)";
  const auto& store = *corporation->store;
  std::string cell = html_escape(store.label);
  if (store.jumps_from_home) cell += fmt::format(R"( <span class="muted small">· {} j</span>)", *store.jumps_from_home);
  return cell;
}

// The choices come from the balances and not from the offers, so a pilot whose points buy nothing
// profitable is still listed. The set names a pilot with several balances once, and both
// containers keep the choices in name order.
std::string render_lp_filter_bar(const LpScan& scan) {
  std::set<std::string> pilots;
  std::map<std::string, std::int64_t> factions;
  for (const auto& b : scan.balances) {
    pilots.insert(b.pilot);
    // Points add up over pilots and corporations: balances of 1000 and 500 within one faction give
    // one box titled with 1500 LP. A balance whose corporation isn't in the scan adds no box, but
    // its pilot stays in the list.
    if (const auto* corp = lp_corporation(scan, b.corporation_id)) factions[corp->faction] += b.points;
  }
  std::string options, boxes;
  for (const auto& p : pilots) options += fmt::format(R"(<option value="{0}">{0}</option>)", html_escape(p));
  for (const auto& [faction, points] : factions) {
    boxes +=
        fmt::format(R"(<label title="{} LP"><input type="checkbox" data-faction-box value="{}" checked> {}</label>)",
                    num(static_cast<double>(points)), html_escape(faction), html_escape(faction));
  }
  return fmt::format(
      R"(<div class="filterbar"><label>Pilot <select data-lp-pilot><option value="">All pilots</option>{}</select></label>{}<span class="muted small">Factions:</span> {}{}<button type="button" class="btn sm" data-factions="all">All</button><button type="button" class="btn sm" data-factions="none">None</button></div>)",
      options, IND8, boxes, IND8);
}

// Sections are opened in one call of `line` and closed in a later one, so moving or dropping a
// piece can leave a tag unclosed. The costs and profits are for one redemption, except in the
// sentence on what is worth buying now.
std::string render_lp_inspector(const LpRow& row, const LpScan& scan) {
  const auto& o = row.offer;
  const auto& v = row.value;
  const auto* corp = lp_corporation(scan, o.corporation_id);
  const std::string hub = html_escape(scan.hub.name);
  const double listing = v.listing_profit();
  const double instant = v.instant_profit();

  std::string hand_in;
  if (!row.hand_in.empty()) {
    std::string lines;
    for (const auto& h : row.hand_in) {
      lines += fmt::format("<dt>{} × {}</dt><dd>{}</dd>", num(static_cast<double>(h.quantity)), html_escape(h.name),
                           isk(static_cast<double>(h.quantity) * h.unit_price));
    }
    hand_in = fmt::format(R"(<section><h4>Hand in</h4><dl class="kv">{}</dl></section>)", lines);
  }
  std::string buyers;
  std::int64_t all_redemptions = 0;
  if (row.buyers.empty()) {
    buyers = R"(<p class="muted">None of your pilots has points here.</p>)";
  } else {
    std::string lines;
    for (const auto& b : row.buyers) {
      all_redemptions += b.redemptions;
      lines += fmt::format(R"(<dt>{} <span class="muted small">{} LP</span></dt><dd>{} redemption{}</dd>)",
                           html_escape(b.pilot), num(static_cast<double>(b.points)),
                           num(static_cast<double>(b.redemptions)), plural(b.redemptions));
    }
    buyers = fmt::format(R"(<dl class="kv">{}</dl>)", lines);
  }
  // How many redemptions are worth making now: the week's market share or what the pilots can
  // redeem together, whichever is smaller, a negative week counting as 0. With buyers good for 5
  // and 3 and a week of 12 that is 8; with a week of 6 it is 6.
  const std::int64_t n = std::min(std::max<std::int64_t>(row.week_redemptions, 0), all_redemptions);
  // Tests the corporation before its store, so the lines under "Where" may follow both pointers
  // once this is true.
  const bool has_store = corp && corp->store;

  std::string out;
  // Puts the indent between pieces and not before the first. An empty piece, such as `hand_in` for
  // an offer that wants no items, adds only white space.
  auto line = [&](std::string text) {
    if (!out.empty()) out += IND8;
    out += text;
  };
  line(R"(<div class="insp-head">)" + lp_type_icon(o.type_id, 64, 44, false));
  // The store's corporation and its faction, each only when known (no empty brackets).
  std::string store;
  if (corp && !corp->name.empty()) {
    store = " · " + html_escape(corp->name);
    if (!corp->faction.empty()) store += " (" + html_escape(corp->faction) + ")";
  }
  line(fmt::format(R"(<div><h3>{}</h3><p class="muted small">{} · {} per redemption{}</p></div></div>)",
                   html_escape(row.name), html_escape(row.category), o.quantity, store));
  line(fmt::format(R"(<section><h4>One redemption <span>{} LP</span></h4><dl class="kv">)",
                   num(static_cast<double>(o.lp_cost))));
  line(fmt::format("<dt>ISK to the store</dt><dd>{}</dd>", isk(v.isk_cost)));
  line(fmt::format("<dt>Items to hand in ({})</dt><dd>{}</dd>", hub, isk(v.items_cost)));
  line(fmt::format("<dt>Courier (both ways)</dt><dd>{}</dd>", isk(v.courier_cost)));
  line(fmt::format("<dt>Sells in {} for (after fees)</dt><dd>{}</dd>", hub, isk(v.sell_value)));
  // The colour comes from comparing value with cost, so breaking even counts as good here and in
  // the buy-order line below.
  line(fmt::format(R"(<dt><b>Profit</b></dt><dd class="{}">{} · <b>{:.0f} ISK/LP</b></dd>)",
                   v.sell_value < v.cost() ? "bad" : "good", isk(listing), v.listing_isk_per_lp(o.lp_cost)));
  line(fmt::format(R"(<dt>Sold to buy orders instead</dt><dd class="{}">{} · {:.0f} ISK/LP</dd></dl></section>)",
                   v.cost() > v.buy_value ? "bad" : "good", isk(instant), v.instant_isk_per_lp(o.lp_cost)));
  line(hand_in);
  line(R"(<section><h4>Market</h4><dl class="kv">)");
  line(fmt::format("<dt>{} price used</dt><dd>{} each</dd>", hub, isk(row.price_used)));
  line(fmt::format("<dt>{} sold a day (30 days)</dt><dd>{}</dd>", hub, fmt_number(row.daily_volume, 1)));
  line(fmt::format("<dt>Your share ({:.0f}%) for a week</dt><dd>{} redemption{}</dd></dl></section>", scan.share * 100,
                   num(static_cast<double>(row.week_redemptions)), plural(row.week_redemptions)));
  // The sum is `n` times the listing profit: 8 redemptions at 2 million each give 16 million. An
  // offer that loses ISK when listed shows 0 instead of a negative sum.
  line(fmt::format(
      R"(<section><h4>Who can buy it</h4>{}<p class="muted small">Worth buying now: about {} redemption{}, {} profit, before {} is full for the week.</p></section>)",
      buyers, num(static_cast<double>(n)), plural(n), isk(listing > 0 ? static_cast<double>(n) * listing : 0.0), hub));
  line(R"(<section><h4>Where</h4><dl class="kv">)");
  line(fmt::format("<dt>Nearest store</dt><dd>{}</dd>",
                   has_store ? html_escape(corp->store->label) : "No high-sec station"));
  line(fmt::format("<dt>From {}</dt><dd>{}</dd>", html_escape(scan.home_name),
                   has_store ? jumps_text(corp->store->jumps_from_home) : "-"));
  line(fmt::format("<dt>To {} (high-sec)</dt><dd>{}</dd></dl>", hub,
                   has_store ? jumps_text(corp->store->jumps_to_hub) : "-"));
  line(
      R"(<p class="muted small">Redeem while docked at any of the corporation's stations; items land in that station's hangar.</p>)");
  line(fmt::format(
      R"(<div class="insp-actions"><button type="button" class="btn" data-open-type="{}" data-open-char="{}" title="Open its {} market in the trader's client">Open in game</button></div></section>)",
      o.type_id, html_escape(scan.trader), hub));
  return out;
}

// Writes each row's inspector into a template, whose content the browser parses but doesn't
// display, and the selected one a second time into the aside. The page therefore grows by a whole
// inspector with each offer in the scan.
std::string render_lp_offers_tab(const LpScan& scan, std::optional<std::int64_t> offer) {
  const std::string hub = html_escape(scan.hub.name);
  const LpRow* selected = selected_row(scan, offer);
  std::string rows, templates;
  for (const auto& row : scan.rows) {
    rows += offer_row(row, scan, &row == selected);
    templates += fmt::format(R"(<template data-insp="{}">{}</template>)", domain::lp_offer_key(row.offer),
                             render_lp_inspector(row, scan));
  }
  std::string warnings;
  if (!scan.warnings.empty()) {
    warnings = fmt::format(R"(<p class="summary warnc">{}{}</p>)", page_text_html(domain::notes_text(scan.warnings)),
                           html_escape(seen_at_text(scan.scanned_at)));
  }
  // Fills both numbers of "shown of"; only the first stands in an element marked `data-lp-count`,
  // so it can change on its own.
  const std::string count = num(static_cast<double>(scan.rows.size()));
  std::string out;
  out += R"(<div class="pv-split ind">)";
  out += IND8;
  out += R"(<section class="panel">)";
  out += IND10;
  out += fmt::format(
      R"(<div class="filterbar"><label><input type="checkbox" data-f="can" checked> Only what they can afford now</label><label>{} sells ≥ <input type="number" data-f="daily" value="1" step="0.5" style="width:4em"> /day</label><input type="search" class="filter" data-f="q" placeholder="Filter items"></div>)",
      hub);
  out += IND10;
  out += render_lp_filter_bar(scan);
  out += IND10;
  // The scan holds the fee and the share as fractions, hence the factor 100: a share of 0.05 is
  // written as 5%.
  out += fmt::format(
      R"(<p class="summary"><b data-lp-count>{}</b> shown of {} offers that make a profit in the stores where your pilots hold points, ranked by ISK per LP when listed in {}. <span class="muted">{} price is the lowest ask, never above the 30-day average; fees {:.2f}%; hand-in items at {}'s lowest ask; courier at your Industry rate per high-sec jump from the store to {}. "A week" is your {:.0f}% share of {} sales for 7 days. Blueprint copies aren't valued (they don't sell on the market).</span></p>)",
      count, count, hub, hub, scan.sell_fee * 100, hub, hub, scan.share * 100, hub);
  if (!warnings.empty()) {
    out += IND10;
    out += warnings;
  }
  out += IND10;
  out += fmt::format(
      R"(<div class="scroll"><table class="sortable" id="lp-list" data-lp-table><thead><tr><th>Item</th><th>Corporation</th><th class="num">LP</th><th class="num" title="ISK paid to the store, plus items handed in">+ ISK</th><th class="num" title="Profit per LP, listing in {0}">ISK/LP</th><th class="num" title="Profit per LP, selling to {0} buy orders now">Instant</th><th class="num">{0} sold/day</th><th class="num" title="Redemptions your share of {0} takes in a week">A week</th><th>Can buy</th><th>Nearest store</th></tr></thead><tbody>{1}</tbody></table></div>)",
      hub, rows);
  out += IND8;
  out += "</section>";
  out += IND8;
  out += R"(<aside class="inspector" id="lp-insp">)";
  // `selected` is null only when the scan has no rows, so the fallback text never stands beside a
  // filled table.
  out += selected ? render_lp_inspector(*selected, scan)
                  : std::string(R"(<p class="muted body">Nothing profitable in your stores right now.</p>)");
  out += "</aside>";
  out += IND8;
  out += templates;
  out += IND8;
  out += fmt::format("<script>{}</script>", embedded_text("list_detail.js"));
  out += IND8;
  out += lp_page_script();
  out += "\n      </div>";
  return out;
}

std::string render_lp_page(std::string_view tab_text, std::optional<std::int64_t> offer) {
  const std::string_view tab = lp_tab_word(tab_text);
  // Held until the page is complete, because the tab bodies read the result by reference and keep
  // pointers into it; replacing the result halfway would leave them dangling. Whoever else wants
  // this mutex waits for the whole render.
  std::lock_guard lock(LP_SCAN.mutex);
  std::string page = bar(LP_SCAN, tab);
  // The bar is already written at this point, so a first scan that is running or has failed is
  // still told above this panel.
  if (!LP_SCAN.result) {
    page +=
        R"(<section class="panel"><div class="body"><p>The first scan runs a minute after the app starts and every 30 minutes after that. Rescan starts one now.</p></div></section>)";
    return page;
  }
  // Any result in the slot is shown, also while a new scan runs or after one has failed. `offer`
  // has an effect on the offers tab alone.
  const auto& scan = *LP_SCAN.result;
  if (tab == "offers") {
    page += render_lp_offers_tab(scan, offer);
  } else if (tab == "points") {
    page += render_lp_points_tab(scan);
  } else {
    page += render_lp_buy_tab(scan);
  }
  return page;
}

}  // namespace kestrin::app
