#pragma once
// The market hubs page: one item's lowest sell, highest buy, last day's average and daily
// volume at each of the five hubs (one worker per hub), the best spread between them, and the
// 30-day chart of the user's hub; Fuzzwork fills in prices when ESI's orders don't answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/esi/esi.hpp"
#include "domain/hub_quotes.hpp"

namespace kestrin::app {

// The page body: the item search, and the detail of the chosen type. Never fails.
std::string render_market_type_page(std::string_view query, bool has_type_id, std::int64_t type_id);

struct HubWorkerInput {
  std::string short_name;
  std::int64_t station_id = 0;
  std::int64_t region_id = 0;
  const core::EsiClient* client = nullptr;
  std::int64_t type_id = 0;
};
struct HubWorkerResult {
  domain::HubQuote quote;
  bool esi_failed = false;    // the hub's order request failed
  bool esi_answered = false;  // ... and ESI itself answered it with an error status
  std::string history_error;  // why the hub's region history couldn't be read; empty when it was
  // What happened to a failed order request ("ESI refused the connection", "ESI asked the program
  // to slow down for 47 s", ...), and whether no answer came at all.
  std::string esi_cause;
  bool esi_no_answer = false;
  // Why Fuzzwork's prices, asked for when the order request failed, couldn't be read ("Fuzzwork
  // refused the connection", ...); empty when they were, or weren't asked for.
  std::string fuzzwork_error;
};

// One worker per hub whose station is in `regions`, all at once, in hub table order; a worker
// that fails outright is left out.
std::vector<HubWorkerResult> hub_quote_workers(const std::unordered_map<std::int64_t, std::int64_t>& regions,
                                               const core::EsiClient& client, std::int64_t type_id);
// The hub's orders of the type (every page) and its region history, summed up.
HubWorkerResult hub_quote_worker(const HubWorkerInput& input);
// Sell and buy from the Fuzzwork aggregates of the hub station, where it has orders; why they
// couldn't be read, or nothing.
std::optional<std::string> fill_fuzzwork_quote(domain::HubQuote& quote, std::int64_t type_id);

}  // namespace kestrin::app
