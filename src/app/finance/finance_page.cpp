/*
 * Draws finance summaries as HTML: the fleet-wide Finances screen and one pilot's Wallet tab. The
 * two render functions read a summary for today and turn a failed read into a panel, while the
 * html functions only format the summary they are given. The fleet page goes through a per-thread
 * store of drawn pages before its body is built, and the net-worth chart is then inserted into the
 * finished text. Both views show a figure that was never read as "-", so flags that say whether
 * data exists travel beside the numbers.
 */
#include "app/finance/finance_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "app/readmodel/readmodel_wallet.hpp"
#include "app/web/chart.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/drawn_per_thread.hpp"
#include "app/web/html.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

using domain::FinanceFlows;

// Zero counts as "good": only a figure below 0 is drawn as a loss.
const char* figure_class(double v) { return v < 0 ? "bad" : "good"; }

// A label without an entry gives default flows, so callers need no test for absence. They can't
// tell the two apart from the result, which is why whether earnings are known at all is passed
// separately.
FinanceFlows window_of(const domain::FinanceSummary& s, std::string_view label) {
  auto it = s.windows.find(label);
  return it == s.windows.end() ? FinanceFlows{} : it->second;
}

// A money figure, or "-" while it is unknown (nothing was ever read for it).
std::string isk_or_unknown(bool known, double v) { return known ? fmt_isk_short(v) : std::string("-"); }
// An unknown figure usually arrives here as 0, which figure_class would call "good"; "muted" keeps
// its dash from looking like a gain.
const char* known_class(bool known, double v) { return known ? figure_class(v) : "muted"; }

// Both branches must give eight cells, one for each column of the "What you earned" head. The
// label goes in unescaped, so it has to be fixed text such as the entries of WINDOW_LABELS.
std::string window_row(std::string_view label, const FinanceFlows& f, bool known) {
  if (!known) {
    return fmt::format(
        "<tr><td>{}</td><td class=\"num\">-</td><td class=\"num muted\">-</td><td class=\"num muted\">-</td><td "
        "class=\"num\">-</td><td class=\"num\">-</td><td class=\"num\">-</td><td class=\"num muted\"><b>-</b></td></tr>",
        label);
  }
  const double trading = domain::trading_net(f), net = domain::flows_net(f);
  // Trading, industry and net take their colour from their sign. Spending is "bad" whatever its
  // value, and missions, open fees and other income have no colour.
  return fmt::format(
      "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num {}\">{}</td><td class=\"num {}\">{}</td><td "
      "class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num bad\">{}</td><td class=\"num {}\"><b>{}</b></td></tr>",
      label, fmt_isk_short(f.missions), figure_class(trading), fmt_isk_short(trading), figure_class(f.industry),
      fmt_isk_short(f.industry), fmt_isk_short(domain::open_fees(f)), fmt_isk_short(f.other_income),
      fmt_isk_short(f.spending), figure_class(net), fmt_isk_short(net));
}

// "never", or the stored time to the minute with a blank for the "T".
std::string synced_text(const std::optional<std::string>& synced_at) {
  if (!synced_at) return "never";
  // Sixteen characters reach to the minute: "2024-05-01T12:34:56Z" becomes "2024-05-01 12:34". A
  // shorter text is taken whole, since substr stops at the end.
  std::string t = synced_at->substr(0, 16);
  std::replace(t.begin(), t.end(), 'T', ' ');
  return t;
}

// "Synced {time}. ", or, after a sync that read no pilot's wallet, what that sync did beside the
// last that read one (its notes say why).
std::string synced_line(const domain::FinanceSummary& s) {
  // Three outcomes are told apart: no empty-handed sync on record, one with no earlier success,
  // and one beside an earlier success. The text is plain and is escaped where the page takes it
  // in.
  if (!s.read_nothing_at) return fmt::format("Synced {}. ", synced_text(s.synced_at));
  const std::string tried = synced_text(s.read_nothing_at);
  if (!s.synced_at) return fmt::format("Not synced yet: the sync at {} read no pilot's wallet. ", tried);
  return fmt::format("Synced {}. The sync at {} read no pilot's wallet. ", synced_text(s.synced_at), tried);
}

// What the last sync couldn't read, one paragraph per cause.
std::string sync_notes_html(const std::vector<std::string>& notes, double seen_at) {
  return note_paragraphs(notes, "bad small", seen_at);
}

// Declared ahead because finances_page_html calls it before its definition. Both unnamed
// namespaces in a source file are the same one, so this declaration and the later definition are
// one function.
std::string draw_finances_page(const domain::FinanceSummary& s);

}  // namespace

std::string finances_page_html(const domain::FinanceSummary& s) {
  // The page is the summary drawn, on this day (a note's time takes its date once its day is over).
  return drawn_per_thread([&] { return draw_finances_page(s); }, s, core::today_utc_date());
}

namespace {

std::string draw_finances_page(const domain::FinanceSummary& s) {
  // Before anything was read the figures are unknown, not 0.
  const bool worth_known = domain::has_worth_rows(s);
  // Worth and earnings are tested apart, since one can be known without the other: the net worth
  // may be a number while all the earnings show "-".
  const bool known = domain::has_earnings(s);
  std::string windows;
  for (auto label : domain::WINDOW_LABELS) windows += window_row(label, window_of(s, label), known);
  std::string pilots;
  // Each pilot's has_row decides its own three figures, so a pilot without a row shows dashes
  // between others with numbers. Name and account are stored text and are escaped; the id is put
  // in the link as it is.
  for (const auto& p : s.pilots) {
    pilots += fmt::format(
        "<tr><td><a href=\"/character/{}\">{}</a></td><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td "
        "class=\"num\"><b>{}</b></td></tr>",
        p.character_id, html_escape(p.name), html_escape(p.account), isk_or_unknown(p.has_row, p.wallet),
        isk_or_unknown(p.has_row, p.assets), isk_or_unknown(p.has_row, p.worth()));
  }
  // The 5 is the number of columns in the "By pilot" table and has to follow any change to its
  // head.
  if (s.pilots.empty()) pilots = no_pilots_row(5);
  // These labels must be spelled as the keys of s.windows. A label that isn't found gives default
  // flows, so a renamed window would show a wrong figure here without any error.
  const double today = domain::flows_net(window_of(s, "Today"));
  const double week = domain::flows_net(window_of(s, "7 days"));
  const double month = domain::flows_net(window_of(s, "30 days"));
  // The arguments follow the placeholders in order, each coloured figure taking its class first
  // and its text second. The per-day figures divide by a fixed 7 and 30 however many days hold
  // data: 70 million in the week reads as 10 million per day. The table rows and notes are HTML
  // already and must not be escaped again.
  std::string body = fmt::format(
      "<div class=\"kpis\">\n"
      "          <div class=\"kpi\"><h3>Net worth</h3><div class=\"big\">{}</div><p class=\"muted small\">wallets + "
      "assets + orders</p></div>\n"
      "          <div class=\"kpi\"><h3>Earned today</h3><div class=\"big {}\">{}</div></div>\n"
      "          <div class=\"kpi\"><h3>Last 7 days</h3><div class=\"big {}\">{}</div><p class=\"muted small\">{} per "
      "day</p></div>\n"
      "          <div class=\"kpi\"><h3>Last 30 days</h3><div class=\"big {}\">{}</div><p class=\"muted small\">{} per "
      "day</p></div>\n"
      "        </div>\n"
      "        <p class=\"muted small\">{}<form method=\"post\" action=\"/finances/sync\" "
      "class=\"inline\"><button class=\"btn sm\">Sync now</button></form></p>{}\n"
      "        <section class=\"panel\"><header><h2>What you earned</h2></header><div class=\"scroll\"><table>\n"
      "          <thead><tr><th></th><th class=\"num\">Missions</th><th class=\"num\">Trading</th><th class=\"num\" "
      "title=\"Sales of what you built (industry jobs, matched first in, first out) minus build cost. Sales fees are "
      "in the trading columns.\">Industry</th><th class=\"num\">Open fees</th><th class=\"num\">Other</th><th "
      "class=\"num\">Spending</th><th class=\"num\">Net</th></tr></thead>\n"
      "          <tbody>{}</tbody>\n"
      "        </table></div></section>\n"
      "        <section class=\"panel\"><header><h2>By pilot</h2></header><div class=\"scroll\"><table>\n"
      "          <thead><tr><th>Pilot</th><th>Account</th><th class=\"num\">Wallet</th><th "
      "class=\"num\">Assets</th><th class=\"num\">Worth</th></tr></thead>\n"
      "          <tbody>{}</tbody>\n"
      "        </table></div></section>",
      isk_or_unknown(worth_known, domain::net_worth_total(s)), known_class(known, today), isk_or_unknown(known, today),
      known_class(known, week), isk_or_unknown(known, week), isk_or_unknown(known, week / 7.0),
      known_class(known, month), isk_or_unknown(known, month), isk_or_unknown(known, month / 30.0),
      html_escape(synced_line(s)), sync_notes_html(s.sync_notes, s.sync_notes_at), windows, pilots);

  std::vector<ChartPoint> series;
  for (const auto& p : s.net_worth_series) series.push_back({p.date, p.value});
  // The chart goes in front of the earnings panel, found by its opening markup. This text must
  // stay identical to the one in the format string above; if they differ, nothing is found and the
  // page appears without its chart.
  constexpr std::string_view EARNED_PANEL = "<section class=\"panel\"><header><h2>What you earned</h2>";
  if (auto at = body.find(EARNED_PANEL); at != std::string::npos) {
    body.insert(at, render_price_panel("Net worth over time", series, {}, {}));
  }
  return body;
}

}  // namespace

// The day is read once, so the summary and the stored page are for the same date even when
// midnight passes between the two steps. The key is the shared summary pointer, and
// finances_page_html runs only when the page has to be drawn again.
std::string render_finances_page() {
  const std::string today = core::today_utc_date();
  auto summary = fleet_networth_overview(core::user_db_path(), today);
  if (!summary) return panel_html("Finances", error_html(summary.error()));
  // Drawn again when the view is another object, or on a new day (a note's time takes its date
  // once its day is over).
  return drawn_per_thread([&] { return finances_page_html(**summary); }, *summary, today);
}

// Takes a summary that may hold other pilots as well and picks out this pilot's worth, flows and
// notes by id or name.
std::string wallet_tab_html(const domain::FinanceSummary& s, const PilotRow& pilot) {
  std::string wallet = "-", worth = "-";
  auto it = std::find_if(s.pilots.begin(), s.pilots.end(),
                         [&](const domain::PilotWorth& w) { return w.character_id == pilot.character_id; });
  // A pilot absent from the list and one without a stored row look the same: both figures stay
  // "-".
  if (it != s.pilots.end() && it->has_row) {
    wallet = fmt_isk_short(it->wallet);
    worth = fmt_isk_short(it->worth());
  }
  // The 0 stands for a pilot with no flows in the summary. It is shown as a figure only when
  // has_earnings holds for this pilot; otherwise the tab shows "-".
  double net = 0;
  if (auto f = s.pilot_flows.find(pilot.character_id); f != s.pilot_flows.end()) net = domain::flows_net(f->second);
  const bool known = domain::has_earnings(s, pilot.character_id);
  // What the last sync couldn't read for this pilot.
  std::vector<std::string> notes;
  for (const auto& n : s.sync_notes) {
    if (domain::names_pilot(n, pilot.name)) notes.push_back(n);
  }
  return fmt::format(
      "<div class=\"kpis\">\n"
      "          <div class=\"kpi\"><h3>Wallet</h3><div class=\"big\">{}</div></div>\n"
      "          <div class=\"kpi\"><h3>Worth</h3><div class=\"big\">{}</div></div>\n"
      "          <div class=\"kpi\"><h3>30-day net</h3><div class=\"big {}\">{}</div></div>\n"
      "        </div>\n"
      "        <p class=\"muted small\">From the local journal archive for {}.</p>{}",
      wallet, worth, known_class(known, net), isk_or_unknown(known, net), html_escape(pilot.name),
      sync_notes_html(notes, s.sync_notes_at));
}

// Asks for a summary of this one pilot instead of the fleet's, and draws it anew at every call. A
// failed read gives a fixed sentence, without the cause that the Finances screen shows.
std::string render_wallet_tab(const PilotRow& pilot) {
  auto summary = networth_overview(core::user_db_path(), finance_pilots({pilot}), core::today_utc_date());
  if (!summary) return panel_html("Wallet", "<p>Couldn't read the wallet archive.</p>");
  return wallet_tab_html(*summary, pilot);
}

}  // namespace kestrin::app
