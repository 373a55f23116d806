#pragma once
// The wallet finance analysis: earnings by category in four windows and per pilot, trading
// profit matched first in, first out against purchases and built output, the net-worth series,
// each pilot's latest worth, and the per-type trading results.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::domain {

// ---- Rows of the wallet archive ----

struct JournalRow {
  std::string date;
  std::int64_t character_id = 0;
  std::string ref_type;
  double amount = 0;
  std::int64_t first_party_id = 0;   // 0 when not stored
  std::int64_t second_party_id = 0;  // 0 when not stored
  bool operator==(const JournalRow&) const = default;
};

struct TransactionRow {
  std::string date;
  std::int64_t character_id = 0;
  std::int64_t type_id = 0;
  std::int64_t quantity = 0;
  double unit_price = 0;
  bool is_buy = false;
  bool operator==(const TransactionRow&) const = default;
};

struct NetWorthRow {
  std::string date;
  std::int64_t character_id = 0;
  double wallet = 0;
  double assets = 0;
  double sell_orders = 0;
  double buy_escrow = 0;
  bool operator==(const NetWorthRow&) const = default;
};

// One pilot's total on one date: wallet + assets + sell orders + buy escrow.
struct DailyNetWorthRow {
  std::string date;
  std::int64_t character_id = 0;
  double total = 0;
  bool operator==(const DailyNetWorthRow&) const = default;
};

// A finished manufacturing job: what it made and what it cost (job cost + materials).
struct ManufacturingResult {
  std::int64_t product_type_id = 0;
  std::string end_date;
  std::int64_t units = 0;
  double cost = 0;
  bool operator==(const ManufacturingResult&) const = default;
};
using IndustryOutput = ManufacturingResult;

// A pilot of the finance views.
struct FinancePilot {
  std::string name;
  std::int64_t character_id = 0;
  std::string account;  // empty when none
  // The pilot's login no longer works: its archived worth is no longer current, so it has none.
  bool needs_relogin = false;
};

struct FinanceInputs {
  std::vector<FinancePilot> pilots;            // store order
  std::map<std::int64_t, NetWorthRow> latest;  // each character's newest worth row
  std::vector<DailyNetWorthRow> daily;         // by date, then character id
  std::vector<JournalRow> journal;             // by date, character id, id
  std::vector<TransactionRow> transactions;    // by date, character id, transaction id
  std::vector<ManufacturingResult> industry;   // finished manufacturing jobs
  double broker_fee = 0;                       // a fraction (1.5 % is 0.015)
  std::string today;                           // "YYYY-MM-DD"
  std::optional<std::string> synced_at;
};

// ---- The figures ----

// Eight figures in ISK; spending is negative, the fees paid are positive.
struct FinanceFlows {
  double missions = 0;
  double trading_gross = 0;
  double tax_paid = 0;
  double broker_paid = 0;
  double broker_matched = 0;
  double other_income = 0;
  double spending = 0;
  double industry = 0;
  bool operator==(const FinanceFlows&) const = default;
};
// trading_gross - broker_matched - tax_paid
double trading_net(const FinanceFlows& f);
// broker_matched - broker_paid
double open_fees(const FinanceFlows& f);
// missions + trading net + industry + open fees + other income + spending
double flows_net(const FinanceFlows& f);

struct PilotWorth {
  std::string name;
  std::string account;  // "Unassigned" when none
  std::int64_t character_id = 0;
  double wallet = 0;
  double assets = 0;
  double sell_orders = 0;
  double buy_escrow = 0;
  bool has_row = false;  // a worth row was archived for the pilot, and its login still works
  double worth() const { return wallet + assets + sell_orders + buy_escrow; }
  bool operator==(const PilotWorth&) const = default;
};

struct NetWorthPoint {
  std::string date;
  double value = 0;
  bool operator==(const NetWorthPoint&) const = default;
};

inline constexpr std::string_view WINDOW_LABELS[] = {"Today", "7 days", "30 days", "All time"};

struct FinanceSummary {
  std::vector<PilotWorth> pilots;  // by worth, highest first; equal worths in store order
  std::vector<NetWorthPoint> net_worth_series;
  std::map<std::string, FinanceFlows, std::less<>> windows;  // the four window labels
  std::map<std::int64_t, FinanceFlows> pilot_flows;          // 30-day flows by character id
  std::optional<std::string> synced_at;                      // the last sync that read a pilot's wallet
  // The last sync, when it read no pilot's wallet (its notes say why).
  std::optional<std::string> read_nothing_at;
  std::vector<std::string> sync_notes;  // what the last finance sync couldn't read, one text each
  double sync_notes_at = 0.0;           // Unix seconds of the sync that met them; 0 when not known
  bool operator==(const FinanceSummary&) const = default;
};

// The sum of every pilot's worth (0 without pilots).
double net_worth_total(const FinanceSummary& summary);
// Whether any pilot's worth was ever archived: without one, the net worth is unknown rather
// than 0.
bool has_worth_rows(const FinanceSummary& summary);
// Whether the earnings figures rest on anything read: a pilot's archived worth (a sync that
// read its wallet whole) or journal flows; without either they are unknown rather than 0.
bool has_earnings(const FinanceSummary& summary);
// The same for one pilot.
bool has_earnings(const FinanceSummary& summary, std::int64_t character_id);

FinanceSummary analyze_finances(const FinanceInputs& inputs);

// ---- The steps ----

struct SaleMatch {
  std::string date;
  std::int64_t character_id = 0;
  std::int64_t type_id = 0;
  std::int64_t quantity = 0;
  double unit_price = 0;
  double profit = 0;  // quantity x unit price - matched cost
  double matched_cost = 0;
  std::int64_t unmatched = 0;
};

// A purchase not yet sold; `when` is its date's place among the dates of the transaction list
// being matched (equal dates, equal places).
struct BuyLot {
  std::int64_t quantity = 0;
  double unit_price = 0;
  std::uint32_t when = 0;
};

struct BuildLot {
  std::string end_date;
  std::int64_t units = 0;
  double unit_cost = 0;
};

// Every sale matched first in, first out: the seller's own purchases of the type first, then
// the other pilots' queue whose oldest batch is oldest (on equal dates the lowest character id).
std::vector<SaleMatch> match_trades(const std::vector<TransactionRow>& transactions);
// analyze_finances with the trades matched already: `sales` is match_trades(inputs.transactions).
FinanceSummary analyze_finances(const FinanceInputs& inputs, const std::vector<SaleMatch>& sales);
// Per sale, (built revenue, build cost) of its unmatched units matched to built output of the
// type that ended on or before the sale date.
std::vector<std::pair<double, double>> match_built_sales(const std::vector<SaleMatch>& sales,
                                                         const std::vector<ManufacturingResult>& outputs);

struct FinanceWindow {
  std::string label;
  std::string start;
};
// "Today" from today, "7 days" from today - 6, "30 days" from today - 29, "All time" from "0000".
std::vector<FinanceWindow> finance_windows(std::string_view today);

// Books the amount into every window holding the date and, from the 30-day start on, into the
// character's 30-day flows.
void record_flow(FinanceSummary& summary, const std::vector<FinanceWindow>& windows, std::string_view category,
                 double amount, std::string_view date, std::int64_t character_id);
// Adds to the field of that name ("missions", "trading_gross", ...); other names do nothing.
void add_flow(FinanceFlows& flows, std::string_view category, double amount);

// ---- Trading results by type ----

struct TypeTradeResult {
  std::optional<double> avg_buy_price;  // nothing without buys in the period
  std::int64_t bought = 0;
  std::int64_t sold = 0;
  double profit = 0;  // matched units x sale price - their matched cost
  std::int64_t sales = 0;
  bool operator==(const TypeTradeResult&) const = default;
};

// The trading of each type with a transaction on or after `since` ("YYYY-MM-DD"); sales are
// matched against every purchase of the list, older ones included.
std::map<std::int64_t, TypeTradeResult> trading_by_type(const std::vector<TransactionRow>& transactions,
                                                        std::string_view since);
// The same with the trades matched already: `sales` is match_trades(transactions).
std::map<std::int64_t, TypeTradeResult> trading_by_type(const std::vector<TransactionRow>& transactions,
                                                        const std::vector<SaleMatch>& sales, std::string_view since);

}  // namespace kestrin::domain
