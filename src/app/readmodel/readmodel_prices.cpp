/*
 * Prices item types at the user's market hub and works out the broker fee and sales tax there.
 * Price reads go to Fuzzwork in batches, and types still without a price are then looked up in
 * ESI's averages. Within a page's build, answers and failures are remembered in two stores shared
 * by the whole process; outside one, each batch is a new request. Fees come from the user's
 * setting, then from a cached entry per hub that is filled from the trading pilot's skills and
 * standings, then from fixed defaults.
 */
#include "app/readmodel/readmodel_prices.hpp"

#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "app/readmodel/prefs.hpp"
#include "core/answer_json.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi.hpp"
#include "core/http.hpp"
#include "core/http_failure.hpp"
#include "core/log.hpp"
#include "core/public_feeds.hpp"
#include "core/recent_failures.hpp"
#include "core/store.hpp"
#include "core/token.hpp"
#include "core/user_db.hpp"
#include "domain/json_read.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

using nlohmann::json;

namespace {

constexpr std::chrono::milliseconds FUZZWORK_TIMEOUT{8000};
constexpr std::string_view FUZZWORK = "Fuzzwork";

// One aggregates request; what happened when it fails, answers with an error status (whatever
// its body) or the answer is not a JSON object.
std::expected<json, std::string> ask_aggregate_batch(const core::HttpRequest& req, std::size_t& bytes) {
  auto resp = core::http_send(req);
  if (!resp) return std::unexpected(core::http_failure_text(FUZZWORK, resp.error()));
  if (resp->status < 200 || resp->status >= 300)
    return std::unexpected(core::status_failure_text(FUZZWORK, resp->status));
  bytes = resp->body.size();
  auto body = core::parse_answer_json(*resp);
  if (!body) core::log_warn("kestrin", "Fuzzwork aggregates: {}", body.error());
  if (!body) return std::unexpected(core::unreadable_answer_text(FUZZWORK, body.error()));
  if (!body->is_object()) return std::unexpected(core::unreadable_answer_text(FUZZWORK, "it is not a list of prices"));
  return std::move(*body);
}

// Fuzzwork's answers to the pages, by request. The pages that price what they show (Mining, a
// market type's hubs, the chain map's gas sites, a pilot's assets) ask at every view, and each
// would wait on Fuzzwork (up to its time limit while it is slow): within a page's build an answer
// is given again for FUZZWORK_ANSWER_SECS, a failure for core::FAILED_FEED_RETRY_SECS (one the
// page's deadline cut short is not remembered). The scans ask every time.
struct FuzzworkAnswers {
  struct Answer {
    // Unix seconds taken before the request is sent, so the time spent waiting for the answer
    // counts towards its age.
    double at = 0.0;
    // Shared, so a caller still reading an answer keeps it alive after make_room has dropped it
    // from the map.
    std::shared_ptr<const json> body;
    std::size_t bytes = 0;
  };
  std::mutex mutex;
  std::map<std::string, Answer> by_request;
  // The sum of `bytes` over by_request. Each insert and erase has to adjust it under the mutex, or
  // make_room measures its limit against a wrong total.
  std::size_t bytes = 0;

  // Room for one more of `adding` bytes: the oldest go first.
  void make_room(std::size_t adding) {
    // The caller holds the mutex. Both limits count the newcomer: with 64 answers kept, one goes
    // before the 65th is added. An answer larger than the byte limit would empty the map and still
    // not fit, so the caller must rule that out first.
    while (!by_request.empty() &&
           (by_request.size() >= MAX_FUZZWORK_ANSWERS || bytes + adding > MAX_FUZZWORK_ANSWER_BYTES)) {
      auto oldest = by_request.begin();
      for (auto it = by_request.begin(); it != by_request.end(); ++it) {
        if (it->second.at < oldest->second.at) oldest = it;
      }
      bytes -= oldest->second.bytes;
      by_request.erase(oldest);
    }
  }
};

FuzzworkAnswers& fuzzwork_answers() {
  static FuzzworkAnswers answers;
  return answers;
}
core::RecentFailures<std::string>& fuzzwork_failures() {
  static core::RecentFailures<std::string> failures(MAX_FUZZWORK_ANSWERS);
  return failures;
}

std::expected<std::shared_ptr<const json>, std::string> fetch_aggregate_batch(std::int64_t station_id,
                                                                              const std::int64_t* ids, std::size_t n) {
  std::string types;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) types += ',';
    types += std::to_string(ids[i]);
  }
  core::HttpRequest req;
  req.url = core::endpoint_url("fuzzwork", "/aggregates/");
  req.service = "fuzzwork";
  req.query = {{"station", std::to_string(station_id)}, {"types", types}};
  req.headers = {{"User-Agent", core::user_agent()}};
  req.timeout = FUZZWORK_TIMEOUT;
  req.follow_redirects = true;

  // A scan, or anything else outside a page's build, asks every time.
  const core::EsiDeadlinePtr& deadline = core::current_page_deadline();
  // This path neither reads nor writes the two stores, so a scan's answer does not replace the one
  // kept for pages.
  if (!deadline) {
    std::size_t ignored = 0;
    auto answer = ask_aggregate_batch(req, ignored);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::make_shared<const json>(std::move(*answer));
  }
  // The ids stand in the key in the order given: "34,35" and "35,34" are two entries.
  const std::string key = fmt::format("{} {} {}", req.url, station_id, types);
  auto& kept = fuzzwork_answers();
  const double now = core::now_unix_secs();
  {
    // Held for the lookup only, so a slow request does not block other pages. Two threads that
    // miss the same key can therefore both ask.
    std::lock_guard lock(kept.mutex);
    if (auto it = kept.by_request.find(key); it != kept.by_request.end()) {
      const double age = now - it->second.at;
      // An answer 299 s old is given again, one of 300 s is not. A negative age means the clock
      // was set back; that entry is dropped too, or it could outlive its time.
      if (age >= 0 && age < FUZZWORK_ANSWER_SECS) return it->second.body;
      kept.bytes -= it->second.bytes;
      kept.by_request.erase(it);
    }
  }
  if (auto failed = fuzzwork_failures().find(key, now, core::FAILED_FEED_RETRY_SECS)) {
    return std::unexpected(std::move(*failed));
  }
  std::size_t text_bytes = 0;
  auto answer = ask_aggregate_batch(req, text_bytes);
  if (!answer) {
    // One the page's deadline cut short is not remembered.
    if (deadline->left().count() > 0) fuzzwork_failures().keep(key, now, answer.error());
    return std::unexpected(std::move(answer.error()));
  }
  // The size is an estimate: a body of 100,000 bytes with a key of 1,500 counts as 401,500, so 41
  // such answers fit in the 16 MiB.
  FuzzworkAnswers::Answer made{now, std::make_shared<const json>(std::move(*answer)),
                               text_bytes * 4 + key.size()};  // about what the parsed records hold
  // Taken before `made` is moved into the map, and returned even when the answer is too large to
  // keep.
  std::shared_ptr<const json> body = made.body;
  std::lock_guard lock(kept.mutex);
  // Another thread may have stored this key during the request. emplace would leave that entry in
  // place while the byte total still grew, so the old one is taken out first.
  if (auto it = kept.by_request.find(key); it != kept.by_request.end()) {
    kept.bytes -= it->second.bytes;
    kept.by_request.erase(it);
  }
  if (made.bytes <= MAX_FUZZWORK_ANSWER_BYTES) {
    kept.make_room(made.bytes);
    kept.bytes += made.bytes;
    kept.by_request.emplace(key, std::move(made));
  }
  return body;
}

// Calls on_record(type id, record) for every member whose name reads as a type id; what
// happened when a batch failed (the batches before it have been handed over).
template <class F>
std::expected<void, std::string> for_each_aggregate(std::int64_t station_id, const std::vector<std::int64_t>& ids,
                                                    F&& on_record) {
  // 450 ids make requests of 200, 200 and 50; an empty list sends none.
  for (std::size_t at = 0; at < ids.size(); at += FUZZWORK_BATCH) {
    auto body = fetch_aggregate_batch(station_id, ids.data() + at, std::min(FUZZWORK_BATCH, ids.size() - at));
    if (!body) return std::unexpected(std::move(body.error()));
    // `record` refers into the shared answer, which `body` holds only for this pass, so on_record
    // must copy what it wants to keep.
    for (const auto& [name, record] : (*body)->items()) {
      if (auto id = domain::parse_i64_strict(name)) on_record(*id, record);
    }
  }
  return {};
}

// Needs both an order and a price above 0. Missing or unreadable fields read as 0, so they count
// as no buyer.
std::optional<double> buy_side(const json& record) {
  if (aggregate_number(record, "/buy/orderCount") > 0 && aggregate_number(record, "/buy/max") > 0) {
    return aggregate_number(record, "/buy/max");
  }
  return std::nullopt;
}

std::optional<std::int64_t> integer_member(const json& element, const char* name) {
  return domain::json_member_i64(element, name);
}

// The pointer leads into `element` and is good only as long as that lives. find gives end() on
// anything but an object, so callers need no check of their own.
const json* number_member(const json& element, const char* name) {
  auto it = element.find(name);
  return it != element.end() && it->is_number() ? &*it : nullptr;
}

// ESI's average prices for the requested types still without a price; why its client couldn't
// be made goes to `no_client` (when given).
void esi_price_fallback(const std::vector<std::int64_t>& ids, PriceMap& prices, std::string* no_client) {
  auto client = core::public_esi_client();
  if (!client) {
    if (no_client) *no_client = client.error().text();
    return;
  }
  auto body = core::esi_get(*client, "/markets/prices");
  if (!body || !(*body)->is_array()) return;
  const std::unordered_set<std::int64_t> wanted(ids.begin(), ids.end());
  for (const auto& element : **body) {
    auto type_id = integer_member(element, "type_id");
    // A price from the hub is never overwritten here, and of two elements for one type the first
    // usable one stands.
    if (!type_id || prices.contains(*type_id) || !wanted.contains(*type_id)) continue;
    const json* price = number_member(element, "average_price");
    // The adjusted price steps in only when the average is missing or not a number. An average of
    // 0 is not replaced, and the type stays without a price.
    if (price == nullptr) price = number_member(element, "adjusted_price");
    if (price == nullptr) continue;
    double p = price->get<double>();
    if (p > 0) prices[*type_id] = p;
  }
}

}  // namespace

// `pointer` must be a well-formed JSON pointer such as "/sell/min", or its construction throws.
// The contains test comes first because at() throws on a path that is not there. The text "5.01"
// gives 5.01.
double aggregate_number(const json& record, const char* pointer) {
  const json::json_pointer ptr(pointer);
  if (!record.contains(ptr)) return 0.0;
  const json& v = record.at(ptr);
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return domain::parse_f64_decimal(v.get_ref<const std::string&>()).value_or(0.0);
  return 0.0;
}

// Records are copied out of the shared answers, so the map does not depend on what the store later
// drops.
std::expected<AggregateMap, std::string> fetch_fuzzwork_aggregates(std::int64_t station_id,
                                                                   const std::vector<std::int64_t>& ids) {
  AggregateMap out;
  auto read = for_each_aggregate(station_id, ids, [&](std::int64_t id, const json& record) { out[id] = record; });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// One failed batch leaves every type to ESI, because the aggregates come back complete or not at
// all. A type that no source prices is absent from the result, not 0.
PriceMap unit_prices(const std::vector<std::int64_t>& ids, std::string* no_client) {
  PriceMap prices;
  if (ids.empty()) return prices;
  const TradeHub hub = load_market_hub(core::user_db_path());
  if (auto aggregates = fetch_fuzzwork_aggregates(hub.station_id, ids)) {
    for (const auto& [id, record] : *aggregates) {
      // With no sell orders and three buy orders up to 4.5, the price is 4.5.
      if (aggregate_number(record, "/sell/orderCount") > 0 && aggregate_number(record, "/sell/min") > 0) {
        prices[id] = aggregate_number(record, "/sell/min");
      } else if (auto buy = buy_side(record)) {
        prices[id] = *buy;
      }
    }
  }
  // An id given twice makes the counts differ even when everything is priced. The fallback then
  // adds nothing, as it skips priced types.
  if (prices.size() != ids.size()) esi_price_fallback(ids, prices, no_client);
  return prices;
}

// Prices are written as each batch arrives, unlike in unit_prices: if the third batch of 450 ids
// fails, the first 400 keep their hub prices and only the rest depend on ESI.
PriceMap unit_buy_prices(const std::vector<std::int64_t>& ids, std::string* no_client) {
  PriceMap prices;
  if (ids.empty()) return prices;
  const TradeHub hub = load_market_hub(core::user_db_path());
  // A failed batch leaves its prices to the fallback below.
  (void)for_each_aggregate(hub.station_id, ids, [&](std::int64_t id, const json& record) {
    if (auto buy = buy_side(record)) prices[id] = *buy;
  });
  if (prices.size() != ids.size()) esi_price_fallback(ids, prices, no_client);
  return prices;
}

TraderFees load_trader_fees(const std::filesystem::path& user_db) {
  std::optional<double> broker, tax;
  if (auto setting = core::shared_setting(user_db, "trader_fees"); setting && *setting && (*setting)->is_object()) {
    const json& s = **setting;
    if (const json* b = number_member(s, "broker_pct")) broker = b->get<double>();
    if (const json* t = number_member(s, "sales_tax_pct")) tax = t->get<double>();
  }
  // Returning here spares the hub lookup, which may have to ask ESI.
  if (broker && tax) return TraderFees{*broker, *tax};
  // The pilots and the fee cache are found without user_db, so their fees are used only when it is
  // the default database.
  if (user_db == core::user_db_path()) {
    if (auto derived = hub_trade_fees(load_market_hub(user_db))) {
      if (!broker) broker = derived->broker_pct;
      if (!tax) tax = derived->sales_tax_pct;
    }
  }
  // Each fee falls back alone: a broker fee set to 1.0 with no tax from anywhere gives 1.0 and
  // 3.375.
  return TraderFees{broker.value_or(1.5), tax.value_or(3.375)};
}

// ---- The trading pilot's fees ----

namespace {

constexpr std::string_view NOTE_NO_FILE = "No character file, so fees assume an untrained pilot.";
constexpr std::string_view NOTE_NO_TRADER = "No trader set: fees assume an untrained character.";
// The pilot whose skills couldn't be read, and why (naming the pilot once).
std::string no_skills_note(std::string_view pilot, std::string_view why) {
  // The sentence below adds its own full stop.
  if (why.ends_with('.')) why.remove_suffix(1);
  const std::string whose = domain::names_pilot(why, pilot) ? std::string("the") : std::string(pilot) + "'s";
  return fmt::format("Couldn't read {} trade skills: {}. Fees assume an untrained character.", whose, why);
}

std::string fee_cache_key(const TradeHub& hub) { return fmt::format("trader_fees:{}", hub.station_id); }

}  // namespace

// Until the skills are read, each failure returns at once with untrained fees and resolved false.
// Later failures don't stop the work: they leave the standings or the skill levels empty.
TraderFeeReport fees_from_esi(const TradeHub& hub) {
  const domain::FeeModel untrained = domain::trade_fee_model({}, {}, hub);
  auto stored = core::stored_pilots();
  if (!stored) return {"", {std::string(NOTE_NO_FILE)}, untrained, false};
  const auto& pilots = **stored;
  const core::Character* pilot = nullptr;
  std::vector<std::string> notes;
  for (const auto& c : pilots) {
    if (c.role == "trader") {
      pilot = &c;
      break;
    }
  }
  // `pilot` points into `stored`, which has to stay alive to the end of the function.
  if (pilot == nullptr) {
    for (const auto& c : pilots) {
      if (c.main) {
        pilot = &c;
        break;
      }
    }
    if (pilot == nullptr) return {"", {std::string(NOTE_NO_TRADER)}, untrained, false};
    notes.push_back(fmt::format("No trader set: fees follow {}'s skills.", pilot->name));
  }
  auto client = core::character_esi(pilot->character_id);
  if (!client) return {pilot->name, {no_skills_note(pilot->name, client.error())}, untrained, false};
  auto skills = core::esi_get(*client, fmt::format("/characters/{}/skills", pilot->character_id));
  if (!skills) return {pilot->name, {no_skills_note(pilot->name, skills.error().text())}, untrained, false};
  // A failure here adds no note; the fees are then worked out with no standings.
  auto standings_answer = core::esi_get(*client, fmt::format("/characters/{}/standings", pilot->character_id));

  // The skills answer identifies skills by id only, so the names are turned into ids first.
  json names = json::array();
  for (auto n : domain::TRADE_SKILL_NAMES) names.push_back(n);
  std::map<std::string, std::int64_t, std::less<>> skill_ids;
  if (auto ids = core::esi_post(*client, "/universe/ids", names); ids && *ids && (*ids)->is_object()) {
    if (auto it = (*ids)->find("inventory_types"); it != (*ids)->end() && it->is_array()) {
      for (const auto& e : *it) {
        const std::string name = domain::json_string(e, "name");
        for (auto wanted : domain::TRADE_SKILL_NAMES) {
          if (name == wanted) skill_ids[name] = domain::json_i64(e, "id");
        }
      }
    }
  }
  std::unordered_map<std::int64_t, std::int32_t> trained;
  if (auto it = (*skills)->find("skills"); (*skills)->is_object() && it != (*skills)->end() && it->is_array()) {
    for (const auto& s : *it) {
      std::int64_t level = domain::json_i64(s, "trained_skill_level");
      // Clamped before narrowing to 32 bits, so an absurd level can't turn into a different
      // number.
      trained[domain::json_i64(s, "skill_id")] =
          static_cast<std::int32_t>(std::clamp<std::int64_t>(level, INT32_MIN, INT32_MAX));
    }
  }
  domain::SkillLevels levels;
  for (const auto& [name, id] : skill_ids) {
    auto it = trained.find(id);
    // A skill the pilot lacks is entered as 0, while a name ESI did not resolve is missing from
    // `levels`.
    levels[name] = it == trained.end() ? 0 : it->second;
  }
  domain::Standings standings;
  if (standings_answer && (*standings_answer)->is_array()) {
    for (const auto& s : **standings_answer)
      standings[domain::json_i64(s, "from_id")] = domain::json_f64(s, "standing");
  }
  return {pilot->name, std::move(notes), domain::trade_fee_model(levels, standings, hub), !skill_ids.empty()};
}

// When unresolved, the given fees are ignored. The stored null lets hub_trade_fees tell a recent
// failure from no entry, so it does not go back to ESI at each call.
void cache_trader_fees(const TradeHub& hub, double broker_pct, double sales_tax_pct, bool resolved) {
  const auto cache = core::open_static_cache();
  if (resolved) {
    (void)core::ttl_put(cache, fee_cache_key(hub), json{{"broker_pct", broker_pct}, {"sales_tax_pct", sales_tax_pct}},
                        3600.0);
  } else {
    (void)core::ttl_put(cache, fee_cache_key(hub), json(nullptr), 300.0);
  }
}

std::optional<TraderFees> hub_trade_fees(const TradeHub& hub) {
  const auto cache = core::open_static_cache();
  if (auto entry = core::ttl_get_kept(cache, fee_cache_key(hub)); entry && *entry) {
    const json& v = **entry;
    // Usually the null of a failed attempt: there is no answer until that entry expires.
    if (!v.is_object()) return std::nullopt;
    const json* b = number_member(v, "broker_pct");
    const json* t = number_member(v, "sales_tax_pct");
    if (b == nullptr || t == nullptr) return std::nullopt;
    return TraderFees{b->get<double>(), t->get<double>()};
  }
  TraderFeeReport report = fees_from_esi(hub);
  // Stored before `resolved` is tested, so that failures are remembered as well.
  cache_trader_fees(hub, report.fees.broker_pct, report.fees.sales_tax_pct, report.resolved);
  if (!report.resolved) return std::nullopt;
  return TraderFees{report.fees.broker_pct, report.fees.sales_tax_pct};
}

// A request under way during this call can still store its answer afterwards.
void forget_fuzzwork_answers() {
  auto& kept = fuzzwork_answers();
  std::lock_guard lock(kept.mutex);
  kept.by_request.clear();
  kept.bytes = 0;
  fuzzwork_failures().clear();
}

}  // namespace kestrin::app
