/*
 * Serves the item search page and compares one item's prices across the trade hubs. The page
 * searches names, settles on at most one type, and for that type runs one worker per hub. Each
 * worker asks ESI for orders and history, and turns to Fuzzwork only when the orders fail. The
 * workers don't fail the page: they record what went wrong in their result, and the notice, the
 * rows, the notes and the chart each read those flags to decide what to show.
 */
#include "app/market/market_hubs_page.hpp"

#include <fmt/format.h>

#include <set>

#include "app/market/market_page.hpp"
#include "app/market_data/market_readers.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/web/chart.hpp"
#include "app/web/html.hpp"
#include "core/log.hpp"
#include "core/user_db.hpp"
#include "core/workers.hpp"
#include "domain/hubs.hpp"

namespace kestrin::app {
namespace {

using domain::HubQuote;

// ESI itself answered the order requests with an error status: the trouble is on CCP's side.
constexpr std::string_view ESI_DOWN_NOTICE =
    "<p class=\"warnc small\">ESI's market orders aren't answering (CCP's side), so Sell and Buy come from Fuzzwork "
    "where it has them (Jita and Amarr only). Last day is the latest daily average trade price, region-wide.</p>";
constexpr std::string_view NO_DATA =
    "<span class=\"muted\" title=\"ESI is down and Fuzzwork doesn't track this hub: see Last day\">no data</span>";
// No answer came back at all: as likely this machine's link as ESI, so nobody is blamed.
constexpr std::string_view CHECK_THE_LINK = " (check this machine's connection, firewall or proxy)";

// The notice over the table: none without a failed hub, CCP's side when ESI answered any of
// them with an error status, else what happened to the first that failed.
std::string esi_notice(const std::vector<HubWorkerResult>& results) {
  // An error status from any hub outranks the others, wherever it stands in the list. If the first
  // hub got no answer and the third got a 503, the page blames ESI; if no hub got a status, the
  // first failure's cause is shown.
  const HubWorkerResult* first = nullptr;
  for (const auto& r : results) {
    if (r.esi_failed && r.esi_answered) return std::string(ESI_DOWN_NOTICE);
    if (r.esi_failed && !first) first = &r;
  }
  if (!first) return {};
  return fmt::format(
      "<p class=\"warnc small\">{}{}, so Sell and Buy come from Fuzzwork where it has them (Jita and Amarr only). "
      "Last day is the latest daily average trade price, region-wide.</p>",
      html_escape(first->esi_cause), first->esi_no_answer ? CHECK_THE_LINK : std::string_view());
}

// Walks the history from its end to the nearest day with real trades, so a last day with zero
// volume gives way to the one before it. A dash means no day qualified. The low and high go into
// the tooltip only when both are known.
std::string last_day_cell(const HubQuote& q) {
  for (auto it = q.history.rbegin(); it != q.history.rend(); ++it) {
    if (!(it->average > 0.0) || !(it->volume > 0.0)) continue;
    std::string range;
    if (it->lowest && it->highest) {
      range = fmt::format(", low {} \u2013 high {}", fmt_number(*it->lowest, 2), fmt_number(*it->highest, 2));
    }
    return fmt::format("<span title=\"Average trade price on {}{} (whole region)\">{}</span>", html_escape(it->date),
                       range, price_copy_button(it->average, "Copy the last day's average"));
  }
  return "\u2014";
}

std::string quote_row(const HubWorkerResult& r) {
  const HubQuote& q = r.quote;
  // True only when ESI failed and Fuzzwork filled neither side. If Fuzzwork gave just one price,
  // the other side shows a plain dash, because the hub is evidently tracked.
  const bool no_data = r.esi_failed && !q.sell && !q.buy;
  // The text for a missing price has three forms: a dash when there are simply no orders, the
  // fixed notice when ESI answered with an error, and otherwise a tooltip naming the cause.
  const std::string empty = !no_data ? std::string("\u2014")
                            : r.esi_answered
                                ? std::string(NO_DATA)
                                : fmt::format(
                                      "<span class=\"muted\" title=\"{} and Fuzzwork doesn't track this hub: see Last "
                                      "day\">no data</span>",
                                      html_escape(r.esi_cause));
  // A price of zero is treated like a missing one, so no copy button ever offers 0.
  const std::string sell = q.sell && *q.sell > 0.0 ? price_copy_button(*q.sell, "Copy the sell price") : empty;
  const std::string buy = q.buy && *q.buy > 0.0 ? price_copy_button(*q.buy, "Copy the buy price") : empty;
  // A history that couldn't be read gives neither a last day nor a volume.
  const bool history = r.history_error.empty();
  return fmt::format(
      "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td>"
      "<td class=\"num\">{}</td></tr>",
      html_escape(q.hub_name), sell, buy, history ? last_day_cell(q) : std::string("-"),
      history ? fmt_number(q.daily_volume, 0) : std::string("-"));
}

// Draws the history of the user's own market hub only. It gives an empty string when that hub
// isn't among the results, so the page closes up without a gap.
std::string hub_chart(const std::vector<HubWorkerResult>& results) {
  const auto hub = load_market_hub(core::user_db_path());
  for (const auto& r : results) {
    if (r.quote.station_id != hub.station_id) continue;
    if (!r.history_error.empty()) return {};  // the notes say why there is no chart
    std::vector<HistoryPoint> points;
    for (const auto& d : r.quote.history) {
      // A day without a recorded low or high uses its average for both, which draws it as a point:
      // an average of 100 gives a range of 100 to 100.
      points.push_back(HistoryPoint{d.date, d.average, d.lowest.value_or(d.average), d.highest.value_or(d.average)});
    }
    return render_history_chart(fmt::format("30 days in {}", hub.region_name), points);
  }
  return {};
}

std::string type_detail(std::int64_t type_id) {
  // Lives until the end of this function, as it must: the workers get only a pointer to it, and
  // the name lookup uses it again afterwards.
  auto client = core::public_esi_client();
  if (!client) {
    return "<p class=\"bad\">" + page_text_html(with_cause("Couldn't reach ESI.", client.error().message)) + "</p>";
  }
  const auto results = hub_quote_workers(domain::hub_regions(), *client, type_id);

  std::vector<HubQuote> quotes;
  for (const auto& r : results) quotes.push_back(r.quote);
  const auto spread = domain::hub_spread(quotes);
  // No spread means no worthwhile pair of hubs was found, which is worded rather than shown as 0%.
  const std::string summary = spread ? fmt::format("{:.1f}% before fees", *spread) : std::string("no haul");
  const auto names = resolve_names(*client, {type_id});
  auto found = names.find(type_id);
  const std::string title = found != names.end() ? found->second : std::to_string(type_id);

  std::string rows;
  std::vector<std::string> notes;
  // Each hub adds a row even when its reads failed; the reason for a missing history goes into the
  // notes above the table.
  for (const auto& r : results) {
    rows += quote_row(r);
    if (!r.history_error.empty())
      add_note_once(notes, fmt::format("{} history: {}", r.quote.hub_name, r.history_error));
  }
  return fmt::format(
      "<h3>{}</h3><p>{}</p>{}{}{}<p class=\"muted small\">Click a price to copy it, then paste it into the order with "
      "Ctrl+V.</p><table><thead><tr><th>Hub</th><th class=\"num\">Sell</th><th class=\"num\">Buy</th>"
      "<th class=\"num\" title=\"Average trade price on the latest day with trades (region-wide, from ESI's daily "
      "history)\">Last day</th><th class=\"num\">Daily volume</th></tr></thead><tbody>{}</tbody></table>",
      html_escape(title), html_escape(summary), esi_notice(results), note_paragraphs(notes, "bad small"),
      hub_chart(results), rows);
}

}  // namespace

std::vector<HubWorkerResult> hub_quote_workers(const std::unordered_map<std::int64_t, std::int64_t>& regions,
                                               const core::EsiClient& client, std::int64_t type_id) {
  std::vector<HubWorkerInput> inputs;
  for (const auto& hub : domain::trade_hubs()) {
    auto region = regions.find(hub.station_id);
    // A hub without a known region can't be queried, because ESI's order path is built from the
    // region id, so it gets no row.
    if (region == regions.end()) continue;
    inputs.push_back(HubWorkerInput{hub.short_name, hub.station_id, region->second, &client, type_id});
  }
  // One slot per input lets the workers write without a lock, since each touches only its own
  // index. It also keeps the rows in hub order, whichever worker finishes first. A slot stays
  // empty when its worker threw, and the loop below leaves it out.
  std::vector<std::optional<HubWorkerResult>> slots(inputs.size());
  core::run_scoped_workers(inputs.size(), [&](std::size_t n) {
    try {
      slots[n] = hub_quote_worker(inputs[n]);
    } catch (...) {
      // This hub has no row; the others still show.
    }
  });
  std::vector<HubWorkerResult> out;
  for (auto& s : slots) {
    if (s) out.push_back(std::move(*s));
  }
  return out;
}

HubWorkerResult hub_quote_worker(const HubWorkerInput& input) {
  HubWorkerResult out;
  std::vector<domain::HubOrderRow> rows;
  auto body = core::esi_get_all(*input.client, fmt::format("/markets/{}/orders", input.region_id),
                                {{"type_id", std::to_string(input.type_id)}, {"order_type", "all"}});
  if (!body) {
    core::log_warn(MARKET_LOG, "{} orders for {}: {}", input.short_name, input.type_id, body.error().text());
    // Three flags sort the failure for the page. A 503 of kind Status sets esi_answered. A failure
    // without such a status leaves it false, and esi_no_answer then tells whether any reply came
    // at all. The cause text is kept for the notice and the tooltip.
    out.esi_failed = true;
    // An error status is ESI's own answer; otherwise the page says what happened instead.
    out.esi_answered = body.error().status >= 400 && body.error().cause.kind == domain::FailureKind::Status;
    out.esi_cause = body.error().cause_text();
    out.esi_no_answer = domain::no_answer(body.error().cause.kind);
  } else {
    rows = domain::hub_order_rows(**body);
  }
  // Requested even when the orders failed, so the last day and the daily volume can still be shown
  // beside Fuzzwork's prices.
  auto history = hub_type_history(*input.client, input.region_id, input.type_id);
  if (!history) out.history_error = history.error();
  // After a failed order request rows is empty, yet this call is still needed: it sets the hub's
  // name, its station id and its history.
  out.quote = domain::summarize_hub_book(input.short_name, input.station_id, rows,
                                         history ? std::move(*history) : std::vector<domain::HubHistoryDay>{},
                                         domain::HUB_HISTORY_WINDOW);
  // Must follow the assignment above, which would otherwise overwrite the prices filled in here.
  if (out.esi_failed) fill_fuzzwork_quote(out.quote, input.type_id);
  return out;
}

// Fills in what it can and reports nothing: on a failed fetch or an unknown type the quote stays
// as it was, and the row then shows no data.
void fill_fuzzwork_quote(domain::HubQuote& quote, std::int64_t type_id) {
  auto aggregates = fetch_fuzzwork_aggregates(quote.station_id, {type_id});
  if (!aggregates) return;
  auto it = aggregates->find(type_id);
  if (it == aggregates->end()) return;
  const double sell = aggregate_number(it->second, "/sell/min");
  // The order count is checked as well as the price, so a figure with no orders behind it isn't
  // taken for a quote. The sell and buy sides are judged separately, and one can be filled without
  // the other.
  if (sell > 0.0 && aggregate_number(it->second, "/sell/orderCount") > 0.0) quote.sell = sell;
  const double buy = aggregate_number(it->second, "/buy/max");
  if (buy > 0.0 && aggregate_number(it->second, "/buy/orderCount") > 0.0) quote.buy = buy;
}

std::string render_market_type_page(std::string_view query, bool has_type_id, std::int64_t type_id) {
  // At most eight matches are listed. They also feed the choice below, together with the type id
  // when the request carried one.
  const auto results = search_market_types(query, 8);
  const auto chosen =
      domain::choose_market_type(query, has_type_id ? std::optional<std::int64_t>(type_id) : std::nullopt, results);
  std::string rows;
  // The links carry only the type id, so following one asks for that exact item instead of
  // repeating the search.
  for (const auto& [id, name] : results) {
    rows +=
        fmt::format("<tr><td>{}</td><td class=\"num\">{}</td><td><a href=\"/market?type_id={}\">Quote</a></td></tr>",
                    html_escape(name), id, id);
  }
  constexpr std::string_view indent = "\n        ";
  std::string out = "<section class=\"panel\"><header><h2>Market hubs</h2></header><div class=\"scroll\">";
  out += indent;
  // The query is user input placed inside an attribute, so it has to be escaped before it goes
  // into the form.
  out +=
      fmt::format("<form method=\"get\" action=\"/market\"><input name=\"q\" value=\"{}\" placeholder=\"Item name\">",
                  html_escape(query));
  out += indent;
  out += "<button class=\"btn sm\">Find</button></form>";
  out += indent;
  // The quotes are fetched while the page is being built, so the response waits for all hub
  // workers. Without a chosen type no market request is made from here.
  if (chosen) out += type_detail(*chosen);
  out += indent;
  out += "<table><tbody>" + rows + "</tbody></table>";
  out += indent;
  out += "</div></section>";
  return out;
}

}  // namespace kestrin::app
