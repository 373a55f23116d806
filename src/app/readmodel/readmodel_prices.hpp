#pragma once
// Unit prices at the user's market hub (Fuzzwork market aggregates, with ESI's average prices
// as the fallback) and the broker fee and sales tax that every margin is net of.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/hubs.hpp"

namespace kestrin::app {

using domain::TradeHub;

inline constexpr std::size_t FUZZWORK_BATCH = 200;
// How long an answer of Fuzzwork's is given again to a page's build for the same request (a
// failure is given again for core::FAILED_FEED_RETRY_SECS), and how many such answers are kept,
// and how much.
inline constexpr double FUZZWORK_ANSWER_SECS = 300.0;
inline constexpr std::size_t MAX_FUZZWORK_ANSWERS = 64;
inline constexpr std::size_t MAX_FUZZWORK_ANSWER_BYTES = 16 * 1024 * 1024;

// Type id -> the whole aggregate record of that type.
using AggregateMap = std::unordered_map<std::int64_t, nlohmann::json>;
// Type id -> unit price in ISK; only prices above 0.
using PriceMap = domain::PriceMap;

struct TraderFees {
  double broker_pct = 1.5;
  double sales_tax_pct = 3.375;
  bool operator==(const TraderFees&) const = default;
};

// The aggregates of the station for the ids, 200 a request; what happened when any request or
// answer fails ("Fuzzwork refused the connection", "Fuzzwork answered 503", ...; earlier batches
// are dropped too).
std::expected<AggregateMap, std::string> fetch_fuzzwork_aggregates(std::int64_t station_id,
                                                                   const std::vector<std::int64_t>& ids);
// An aggregate field (JSON pointer) as a number: any JSON number, or a text holding a decimal
// number; anything else is 0.
double aggregate_number(const nlohmann::json& record, const char* pointer);

// The lowest sell at the hub, else the highest buy, else ESI's average (or adjusted) price.
// `no_client` (when given) gets why ESI couldn't be asked when some prices were left to it.
PriceMap unit_prices(const std::vector<std::int64_t>& ids, std::string* no_client = nullptr);
// The highest buy at the hub (batches read before a failing one are kept), else ESI's price.
PriceMap unit_buy_prices(const std::vector<std::int64_t>& ids, std::string* no_client = nullptr);
// Forgets Fuzzwork's answers and failures, so that the next read of each asks again (tests).
void forget_fuzzwork_answers();

// The "trader_fees" setting member by member, then (on the default user database) the fees
// of the market hub's trading pilot, then the defaults 1.5 and 3.375. Never fails.
TraderFees load_trader_fees(const std::filesystem::path& user_db);

// ---- The trading pilot's fees ----

struct TraderFeeReport {
  std::string pilot_name;  // empty when no pilot was used
  std::vector<std::string> notes;
  domain::FeeModel fees;
  bool resolved = false;  // the skill names were resolved, so the fees follow real skills
};

// The trading pilot (role "trader", else the main pilot) and the fees that pilot's skills and
// standings give at the hub; every failure becomes a note and untrained fees.
TraderFeeReport fees_from_esi(const TradeHub& hub);
// Stores the hub's fees for 3600 s (resolved) or a JSON null for 300 s.
void cache_trader_fees(const TradeHub& hub, double broker_pct, double sales_tax_pct, bool resolved);
// The cached fees of the hub, worked out and cached when no entry lives.
std::optional<TraderFees> hub_trade_fees(const TradeHub& hub);

}  // namespace kestrin::app
