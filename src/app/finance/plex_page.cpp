/*
 * Builds the PLEX screen from two independent parts: the advice with its chart, drawn from
 * archived prices and trades, and the vault form, drawn from the stored pilots and a saved
 * setting. Each part handles its own failed reads, so trouble in one leaves the other on the page.
 * The advice is worked out at each view, while the vault form is drawn again only when its inputs
 * change.
 */
#include "app/finance/plex_page.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/finance/finance.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/readmodel/readmodel_sync_notes.hpp"
#include "app/readmodel/readmodel_wallet.hpp"
#include "app/web/chart.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/drawn_per_thread.hpp"
#include "app/web/html.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "domain/json_read.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

// The most held batches marked on the chart.
constexpr std::size_t HELD_MARKS = 24;

// Puts prices, the two advised levels and the marks for trades and held batches into one panel.
std::string plex_chart(const domain::PlexAdvice& a) {
  std::vector<ChartPoint> points;
  for (const auto& [date, price] : a.series) points.push_back({date, price});
  const std::vector<ChartLevel> levels = {{"good", "buy below", a.buy_below}, {"warn", "sell target", a.sell_target}};
  std::vector<ChartMark> marks;
  for (const auto& t : a.trades) {
    marks.push_back({t.buy_date, t.buy_price, MarkKind::Buy});
    // A trade without a sell date gets its buy mark alone.
    if (t.sell_date) marks.push_back({*t.sell_date, t.sell_price, MarkKind::Sell});
  }
  std::size_t held = 0;
  // Walks from the back, so the cap drops batches at the front of the list: of 30, the first 6 get
  // no mark.
  for (auto it = a.batches.rbegin(); it != a.batches.rend() && held < HELD_MARKS; ++it, ++held) {
    marks.push_back({it->date, it->unit_price, MarkKind::Held});
  }
  std::string html = render_price_panel("PLEX price", points, levels, marks);
  // The closing quote is part of the search, so only an element whose whole class is "chart"
  // matches, and only the first is made taller. Without a match the panel is returned as it was.
  constexpr std::string_view CHART = "class=\"chart\"";
  if (auto at = html.find(CHART); at != std::string::npos) html.replace(at, CHART.size(), "class=\"chart tall\"");
  return html;
}

// The read has three outcomes: an error, no advice because the history is too short, and advice.
// The middle one is no failure and explains itself with the sync's notes.
std::string advice_part() {
  const auto path = core::user_db_path();
  const TraderFees fees = load_trader_fees(path);
  auto advice = price_history_with_trades(path, fees.broker_pct, fees.sales_tax_pct);
  if (!advice) return panel_html("PLEX invest", error_html(advice.error()));
  if (!*advice) {
    // Why the last sync couldn't add to it, when it couldn't.
    std::vector<std::string> notes;
    SyncNotes kept = read_kept_sync_notes(path, FINANCE_SYNC_NOTES_KEY);
    // The finance sync's notes cover other reads too; the prefix picks those about PLEX history.
    // Only the texts are moved out, so kept.seen_at can still be used below.
    for (auto& note : kept.notes) {
      if (note.starts_with(PLEX_HISTORY_NOTE)) notes.push_back(std::move(note));
    }
    return panel_html("PLEX invest",
                      "<p>Not enough archived PLEX history yet (needs 30 days). The hourly finance sync fills this "
                      "from ESI.</p>" +
                          note_paragraphs(notes, "bad small", kept.seen_at));
  }
  return plex_advice_part(**advice);
}

std::string vault_fields(const core::PilotList& pilots, const nlohmann::json& vault) {
  std::vector<std::string> accounts;
  // Pilots without an account share one "Unassigned" field, and that word is also the key looked
  // up in the vault.
  for (const auto& c : pilots) accounts.push_back(c.account.empty() ? "Unassigned" : c.account);
  std::sort(accounts.begin(), accounts.end());
  // unique removes only equal neighbours, so the sort has to come first: B, A, B becomes A, B, B
  // and then A, B.
  accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
  std::int64_t total = 0;
  std::string fields;
  for (const auto& account : accounts) {
    std::int64_t n = 0;
    if (vault.is_object()) {
      if (auto it = vault.find(account); it != vault.end()) n = domain::json_as_i64(*it).value_or(0);
    }
    // On overflow the total is pinned to the nearest limit. Two numbers overflow only when their
    // signs agree, so the sign of n tells which: INT64_MAX - 1 plus 5 gives INT64_MAX.
    if (__builtin_add_overflow(total, n, &total)) total = n > 0 ? INT64_MAX : INT64_MIN;
    // The account travels in the field's name after "vault:", so the form posts one pair for each
    // account. A count of 0 leaves the box empty.
    fields += fmt::format("<label>{} <input name=\"vault:{}\" value=\"{}\" inputmode=\"numeric\"></label>",
                          html_escape(account), html_escape(account), n >= 1 ? std::to_string(n) : std::string());
  }
  return fmt::format(
      "<section class=\"panel\"><header><h2>Vault</h2></header><div class=\"scroll\">\n"
      "        <p class=\"muted small\">PLEX sitting in each account vault. ESI cannot read the vault, so this is "
      "what you type. {} PLEX recorded.</p>\n"
      "        <form method=\"post\" action=\"/plex/vault\">{}<button class=\"btn sm\">Save vault</button></form>\n"
      "        </div></section>",
      total, fields);
}

// Without the pilot list there are no accounts to ask for, so the form is left out and the advice
// stands alone.
std::string vault_part() {
  auto stored = core::stored_pilots();
  if (!stored) return {};
  // Drawn again only when the pilots (the store's kept list) or the saved vault changed: a full
  // fleet's accounts are sorted and worded at every view otherwise.
  auto saved = core::shared_setting(core::user_db_path(), "plex_vault");
  // One shared null value serves every view without a saved vault. A new one each time would be
  // another object and would make the form be drawn again. A failed read of the setting also ends
  // here, with empty boxes.
  static const auto NO_VAULT = std::make_shared<const nlohmann::json>();
  const std::shared_ptr<const nlohmann::json> vault = saved && *saved ? *saved : NO_VAULT;
  return drawn_per_thread([&] { return vault_fields(**stored, *vault); }, *stored, vault);
}

}  // namespace

// The rank is a fraction, so 0.25 is shown as percentile 25. The headline is escaped once and used
// twice, under the call and as the panel's title.
std::string plex_advice_part(const domain::PlexAdvice& a) {
  std::string notes;
  for (const auto& n : a.notes) notes += "<li>" + html_escape(n) + "</li>";
  const std::string headline = html_escape(a.headline);
  return fmt::format(
             "<div class=\"kpis\">\n"
             "          <div class=\"kpi\"><h3>Call</h3><div class=\"big\">{}</div><p class=\"muted small\">{}</p></div>\n"
             "          <div class=\"kpi\"><h3>Price</h3><div class=\"big\">{}</div><p class=\"muted small\">percentile "
             "{:.0f}</p></div>\n"
             "          <div class=\"kpi\"><h3>90-day average</h3><div class=\"big\">{}</div></div>\n"
             "          <div class=\"kpi\"><h3>Buy below</h3><div class=\"big\">{}</div><p class=\"muted small\">sell "
             "target {}</p></div>\n"
             "        </div>\n"
             "        <section class=\"panel fit\"><header><h2>{}</h2></header><div class=\"scroll\"><ul>{}</ul>\n"
             "        <p class=\"muted small\">{} {} of history, {} to {}. This is the range the archive has seen, "
             "not a forecast.</p>\n"
             "        </div></section>",
             html_escape(a.verdict), headline, fmt_isk_short(a.price), a.rank * 100.0, fmt_isk_short(a.avg_90),
             fmt_isk_short(a.buy_below), fmt_isk_short(a.sell_target), headline, notes, a.days,
             domain::noun_for(static_cast<std::int64_t>(a.days), "day", "days"), html_escape(a.first_date),
             html_escape(a.last_date)) +
         plex_chart(a);
}

std::string render_plex_page() { return advice_part() + vault_part(); }

}  // namespace kestrin::app
