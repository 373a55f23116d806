/*
 * Gathers the raw data an industry calculation needs: what each stored pilot can do and owns, the
 * blueprint recipes, hub sell prices and ESI's public price and cost index answers. Pilot data is
 * read one character at a time. Facts about a character go into its own record, while assets,
 * jobs, sell orders and courier contracts are pooled over all characters. Helpers named after
 * their source turn JSON into plain records, and the functions that only convert are kept apart
 * from those that fetch. Failures seldom end the work: a pilot's read adds a problem text or
 * leaves its data empty, and the loop goes on.
 */
#include "app/industry/industry_inputs.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/industry/industry.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/web/html.hpp"
#include "core/answer_json.hpp"
#include "core/answer_trees.hpp"
#include "core/cache.hpp"
#include "core/esi/esi.hpp"
#include "core/esi/esi_shapes.hpp"
#include "core/simdjson_parser.hpp"
#include "core/simdjson_read.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "domain/json_read.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

using domain::json_f64;
using domain::json_i64;
using domain::json_string;

// These have to match ESI's scope names letter for letter, because has_scope compares whole
// strings.
constexpr std::string_view SCOPE_SKILLS = "esi-skills.read_skills.v1";
constexpr std::string_view SCOPE_STANDINGS = "esi-characters.read_standings.v1";
constexpr std::string_view SCOPE_BLUEPRINTS = "esi-characters.read_blueprints.v1";
constexpr std::string_view SCOPE_ASSETS = "esi-assets.read_assets.v1";
constexpr std::string_view SCOPE_JOBS = "esi-industry.read_character_jobs.v1";
constexpr std::string_view SCOPE_ORDERS = "esi-markets.read_character_orders.v1";
constexpr std::string_view SCOPE_CONTRACTS = "esi-contracts.read_character_contracts.v1";

bool has_scope(const core::Character& c, std::string_view scope) {
  return std::find(c.scopes.begin(), c.scopes.end(), scope) != c.scopes.end();
}

// The answer's elements; an answer of another shape has none.
const nlohmann::json& elements(const core::JsonPtr& body) {
  // Static, so the returned reference stays valid after the call. The other branch refers into the
  // body, which the caller has to keep alive while it loops.
  static const nlohmann::json empty = nlohmann::json::array();
  return body && body->is_array() ? *body : empty;
}

std::int32_t narrow_level(const nlohmann::json& value, std::string_view name) {
  return static_cast<std::int32_t>(json_i64(value, name));
}

// Unlike the other answers read here, this one is an object with the list inside it. A failed read
// or another shape leaves the pilot without skills and records no problem.
void read_skills(const core::EsiClient& client, const std::string& base, IndustryPilot& pilot) {
  auto body = core::esi_get(client, base + "/skills");
  if (!body || !(*body)->is_object()) return;
  auto skills = (*body)->find("skills");
  if (skills == (*body)->end() || !skills->is_array()) return;
  for (const auto& s : *skills) pilot.skills[json_i64(s, "skill_id")] = narrow_level(s, "trained_skill_level");
}

// A failed read leaves the standings empty without a problem text. If an id is repeated, the last
// value stays.
void read_standings(const core::EsiClient& client, const std::string& base, IndustryPilot& pilot) {
  auto body = core::esi_get(client, base + "/standings");
  if (!body) return;
  for (const auto& s : elements(*body)) pilot.standings[json_i64(s, "from_id")] = json_f64(s, "standing");
}

// A failure here is reported with the pilot's name, unlike for skills and standings. Each entry
// also carries that name, so it can still be told whose blueprint it is once the lists are put
// together.
void read_blueprints(const core::EsiClient& client, const std::string& base, IndustryPilot& pilot) {
  auto body = core::esi_get_all(client, base + "/blueprints");
  if (!body) {
    pilot.problems.push_back(fmt::format("{} blueprints: {}", pilot.name, body.error().text()));
    return;
  }
  for (const auto& b : elements(*body)) {
    pilot.blueprints.push_back({json_i64(b, "type_id"), pilot.name, json_i64(b, "item_id"), json_i64(b, "runs"),
                                narrow_level(b, "material_efficiency"), narrow_level(b, "time_efficiency")});
  }
}

// Quantities of the same type at the same place add up: 100 from one pilot and 50 from another
// make 150.
void merge_assets(domain::LocationAssets& into, const domain::LocationAssets& from) {
  for (const auto& [location, types] : from) {
    auto& at = into[location];
    for (const auto& [type, quantity] : types) at[type] += quantity;
  }
}

void read_jobs(const core::EsiClient& client, const std::string& base, IndustryPilot& pilot,
               IndustryPilotReads& reads) {
  // Finished jobs are asked for as well, because the job record below takes each job in the
  // answer. The status test then limits the slot counts and the production totals to active and
  // paused ones.
  auto body = core::esi_get(client, base + "/industry/jobs", {{"include_completed", "true"}});
  if (!body) return;
  for (const auto& j : elements(*body)) {
    const std::int64_t activity = json_i64(j, "activity_id");
    reads.jobs.push_back({json_i64(j, "facility_id"), activity, json_string(j, "end_date")});
    const std::string status = json_string(j, "status");
    if (status != "active" && status != "paused") continue;
    // Activity 1 is manufacturing. Each other activity shares one counter.
    if (activity == 1) {
      ++pilot.manufacturing_jobs;
      // Adds up runs, not units, so two jobs of 10 and 5 runs for one product give 15. Multiply by
      // the units per run before comparing it with stock.
      pilot.in_production[json_i64(j, "product_type_id")] += json_i64(j, "runs");
    } else {
      ++pilot.other_jobs;
    }
  }
}

void read_orders(const core::EsiClient& client, const std::string& base, std::int64_t hub_station,
                 IndustryPilotReads& reads) {
  auto body = core::esi_get(client, base + "/orders");
  if (!body) return;
  for (const auto& o : elements(*body)) {
    auto buy = o.find("is_buy_order");
    // A missing flag counts as a sell order, so only an explicit true is skipped.
    if (buy != o.end() && *buy == true) continue;
    if (json_i64(o, "location_id") != hub_station) continue;
    // Several orders for one type add up, and what counts is the volume still unsold.
    reads.hub_sell_volume[json_i64(o, "type_id")] += json_i64(o, "volume_remain");
  }
}

void read_contracts(const core::EsiClient& client, const std::string& base,
                    const std::unordered_set<std::int64_t>& own_ids, IndustryPilotReads& reads) {
  auto body = core::esi_get_all(client, base + "/contracts");
  if (!body) return;
  for (const auto& c : elements(*body)) {
    // The issuer may be any of the stored pilots, not just the one being read. Couriers issued by
    // outsiders are left out.
    if (json_string(c, "type") != "courier" || !own_ids.contains(json_i64(c, "issuer_id"))) continue;
    CourierContract contract;
    // The first ten characters of an ISO timestamp are its day.
    contract.date_issued = json_string(c, "date_issued").substr(0, 10);
    contract.status = json_string(c, "status");
    contract.start_location_id = json_i64(c, "start_location_id");
    contract.end_location_id = json_i64(c, "end_location_id");
    contract.volume = json_f64(c, "volume");
    contract.collateral = json_f64(c, "collateral");
    contract.reward = json_f64(c, "reward");
    reads.couriers.push_back(std::move(contract));
  }
}

// A text holding a decimal integer, or a JSON integer.
std::optional<std::int64_t> count_value(const nlohmann::json& v) {
  if (v.is_string()) return domain::parse_i64_strict(v.get_ref<const std::string&>());
  return domain::json_as_i64(v);
}

// The price source may send a number or its decimal text, and both are accepted. Null or any other
// kind gives no price.
std::optional<double> price_value(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return domain::parse_f64_decimal(v.get_ref<const std::string&>());
  return std::nullopt;
}

// Every element of a page becomes a row, so a page may hold no more elements than the rows the
// budget of an answer of ESI's cap (answer_tree_budget) allows, at twice their size for the
// list's growth: 524,288. Real pages hold 1,000.
constexpr std::size_t ASSET_PAGE_MAX_ELEMENTS =
    core::answer_tree_budget(core::ESI_MAX_BODY_BYTES) / (2 * sizeof(AssetRow));

}  // namespace

// Appends one row per list element and tells the caller why when it can't. The refusals all come
// before the first row is added, so a refused page leaves the output as it was.
AssetPage parse_asset_page(std::string_view text, std::vector<AssetRow>& out) {
  // Assets answers run to tens of thousands of elements a pilot: read straight into rows.
  core::SimdjsonParserLease lease;
  simdjson::dom::parser& parser = lease.parser();
  // simdjson reads a little past the end of its input, so the text is copied into a buffer with
  // the padding it needs. The parsed elements live in the parser's memory, which is why the lease
  // has to last until the loop is done.
  const simdjson::padded_string padded(text);
  simdjson::dom::element doc;
  if (parser.parse(padded).get(doc) != simdjson::SUCCESS) return AssetPage::NotJson;
  simdjson::dom::array array;
  if (doc.get_array().get(array) != simdjson::SUCCESS) return AssetPage::NotList;
  if (array.size() > ASSET_PAGE_MAX_ELEMENTS) return AssetPage::TooMany;
  for (simdjson::dom::element element : array) {
    AssetRow row;
    simdjson::dom::object object;
    if (element.get_object().get(object) == simdjson::SUCCESS) {
      for (auto field : object) {  // a repeated name counts with its last value
        const std::string_view key = field.key;
        if (key == "item_id") {
          row.item_id = core::simdjson_int_or_zero(field.value);
        } else if (key == "location_id") {
          row.location_id = core::simdjson_int_or_zero(field.value);
        } else if (key == "type_id") {
          row.type_id = core::simdjson_int_or_zero(field.value);
        } else if (key == "quantity") {
          row.quantity = core::simdjson_int_or_zero(field.value);
        }
      }
    }
    // An element that isn't an object still adds a row with its initial values, so the rows added
    // equal the elements of the page.
    out.push_back(row);
  }
  return AssetPage::List;
}

// An item inside a container gives the container's item id as its location, so the real place is
// found by walking up. With ore in box 2 and box 2 at station 60, the ore's location goes from 2
// to 60, where the walk ends because 60 is no asset of this pilot.
domain::LocationAssets assets_by_location(const std::vector<AssetRow>& assets) {
  domain::LocationAssets out;
  std::unordered_map<std::int64_t, std::int64_t> parent;
  std::unordered_set<std::int64_t> containers;
  parent.reserve(assets.size());
  containers.reserve(assets.size());
  // The links are collected in a pass of their own, since an item can be listed before the
  // container that holds it.
  for (const auto& a : assets) {
    parent[a.item_id] = a.location_id;
    containers.insert(a.location_id);
  }
  for (const auto& a : assets) {
    // An asset that holds others is not counted itself. An empty container holds nothing and
    // counts like any other item.
    if (containers.contains(a.item_id)) continue;
    std::int64_t location = a.location_id;
    // The step limit ends the walk even if locations point at each other in a circle.
    for (int step = 0; step < ASSET_PARENT_STEPS; ++step) {
      auto up = parent.find(location);
      if (up == parent.end()) break;
      location = up->second;
    }
    // A quantity below 1 counts as one item.
    out[location][a.type_id] += std::max<std::int64_t>(a.quantity, 1);
  }
  return out;
}

// Each stored character ends up in the result, even one whose login can't be used, with the reason
// among its problems. If the list of characters can't be read, the result is empty.
IndustryPilotReads read_industry_pilots() {
  IndustryPilotReads reads;
  const std::int64_t hub_station = load_market_hub(core::user_db_path()).station_id;
  auto stored = core::stored_pilots();
  if (!stored) return reads;
  const core::PilotList& characters = **stored;
  // Collected before the main loop, because a contract seen by the first pilot may have been
  // issued by the last.
  std::unordered_set<std::int64_t> own_ids;
  for (const auto& c : characters) own_ids.insert(c.character_id);

  for (const auto& c : characters) {
    set_industry_status(fmt::format("Reading {}…", c.name));
    IndustryPilot pilot;
    pilot.name = c.name;
    pilot.character_id = c.character_id;
    const bool trader = c.role == "trader";
    // With several traders, the first one gives the name, but the hub orders of each are read.
    if (trader && reads.trader.empty()) reads.trader = c.name;
    if (c.needs_relogin) {
      pilot.problems.push_back(fmt::format("{} needs a new login.", c.name));
      reads.pilots.push_back(std::move(pilot));
      continue;
    }
    auto client = core::character_esi(c.character_id);
    if (!client) {
      pilot.problems.push_back(unusable_login_text(c.name, client.error()));
      reads.pilots.push_back(std::move(pilot));
      continue;
    }
    const std::string base = fmt::format("/characters/{}", c.character_id);
    // Each read is tried only when the login grants its scope. A scope not granted leaves that
    // data empty without a problem text.
    if (has_scope(c, SCOPE_SKILLS)) read_skills(*client, base, pilot);
    if (has_scope(c, SCOPE_STANDINGS)) read_standings(*client, base, pilot);
    if (has_scope(c, SCOPE_BLUEPRINTS)) read_blueprints(*client, base, pilot);
    if (has_scope(c, SCOPE_ASSETS)) {
      const std::string path = base + "/assets";
      // The rows of all pages are gathered before any is placed, because a container and its
      // contents may be on different pages.
      std::vector<AssetRow> rows;
      bool unreadable = false;
      // A page refused: a member of another kind than ESI sends, or more elements than rows may cost.
      std::optional<std::string> mistyped;
      bool left_unread = false;  // a page's parse couldn't have its share of the budget
      auto read = core::esi_each_page_text(*client, path, {}, [&](std::string_view page) -> std::optional<std::size_t> {
        // Both reads of the page parse it with the thread's parser: their buffers count against
        // the process's budget while they last.
        core::AnswerTreeHold parse_hold;
        if (!parse_hold.draw(core::simdjson_parse_bytes(page.size()))) {
          left_unread = true;
          return std::nullopt;
        }
        // The shape check comes before the rows are read, so a page with a member of the wrong
        // kind adds none.
        mistyped = core::esi_page_shape_problem(path, page);
        if (mistyped) return std::nullopt;
        const std::size_t before = rows.size();
        const auto kind = parse_asset_page(page, rows);
        // Too many elements are reported through the same text as a wrong shape, so the branches
        // below need no case of their own for it.
        if (kind == AssetPage::TooMany) {
          mistyped = "the answer " + core::too_many_values_words(core::answer_tree_budget(core::ESI_MAX_BODY_BYTES));
        }
        unreadable = unreadable || kind == AssetPage::NotJson;
        if (kind != AssetPage::List) return std::nullopt;
        // Tells the page reader how many elements this page held.
        return rows.size() - before;
      });
      // The branches go from the read itself failing to reasons for refusing a page. Each of them
      // drops all rows of this pilot, including those from pages that were fine, so a partial
      // count is not taken for the full stock.
      if (!read) {
        pilot.problems.push_back(fmt::format("{} assets: {}", c.name, read.error().text()));
      } else if (left_unread) {
        pilot.problems.push_back(fmt::format(
            "{} assets: {}", c.name, core::esi_left_unread_error(200, path, core::answers_at_once_reason()).text()));
      } else if (mistyped) {
        pilot.problems.push_back(
            fmt::format("{} assets: {}", c.name, core::esi_status_error(200, path, *mistyped).text()));
      } else if (unreadable) {
        // As a whole read would: an answer that is not JSON is an error, and nothing is kept.
        pilot.problems.push_back(
            fmt::format("{} assets: {}", c.name, core::esi_error(path, "the answer is not JSON").text()));
      } else {
        merge_assets(reads.assets, assets_by_location(rows));
      }
    }
    if (has_scope(c, SCOPE_JOBS)) read_jobs(*client, base, pilot, reads);
    if (trader && has_scope(c, SCOPE_ORDERS)) read_orders(*client, base, hub_station, reads);
    if (has_scope(c, SCOPE_CONTRACTS)) read_contracts(*client, base, own_ids, reads);
    reads.pilots.push_back(std::move(pilot));
  }
  return reads;
}

// Three queries build the map, and their order matters: the first creates the entries, and the
// other two attach materials and skills only to blueprints already there. A failing query returns
// its error and discards the map.
std::expected<BlueprintMap, std::string> load_blueprints(core::UniverseDb& universe) {
  BlueprintMap map;
  auto activities = universe.each(
      "SELECT bp_id, product_id, product_qty, time FROM bp_activity WHERE activity = 'manufacturing' AND product_id "
      "IS NOT NULL",
      [&](const core::Row& row) {
        auto bp = row.i64(0);
        auto product = row.i64(1);
        auto qty = row.opt_i64(2);
        auto time = row.i64(3);
        // A row with an unreadable column is skipped. The quantity is tested for being readable,
        // not for being present, as it may be NULL.
        if (!bp || !product || !qty || !time) return;
        Blueprint b;
        b.bp_id = *bp;
        b.product_id = *product;
        // NULL, zero and negative quantities all become 1, which keeps later divisions by it
        // valid.
        b.product_qty = std::max<std::int64_t>(1, qty->value_or(1));
        b.time = *time;
        // If a blueprint has more than one manufacturing row, the last one read replaces the
        // others.
        map[*bp] = std::move(b);
      });
  if (!activities) return std::unexpected(activities.error());
  auto materials = universe.each("SELECT bp_id, material_id, qty FROM bp_materials", [&](const core::Row& row) {
    auto bp = row.i64(0);
    auto material = row.i64(1);
    auto qty = row.i64(2);
    if (!bp || !material || !qty) return;
    if (auto it = map.find(*bp); it != map.end()) it->second.materials.push_back({*material, *qty});
  });
  if (!materials) return std::unexpected(materials.error());
  auto skills = universe.each("SELECT bp_id, skill_id, level FROM bp_skills", [&](const core::Row& row) {
    auto bp = row.i64(0);
    auto skill = row.i64(1);
    auto level = row.i64(2);
    if (!bp || !skill || !level) return;
    if (auto it = map.find(*bp); it != map.end()) it->second.skills.push_back({*skill, *level});
  });
  if (!skills) return std::unexpected(skills.error());
  // This has to come after the materials query, as every entry starts without any.
  std::erase_if(map, [](const auto& entry) { return entry.second.materials.empty(); });
  return map;
}

// A type appears in the result only with a usable sell price, so a missing entry means nothing is
// for sale and callers never find a zero. An order count of "12" with a minimum of "5.10" gives
// 5.1, while a count of "0" drops the type whatever its minimum says.
HubPrices hub_prices_from(const std::unordered_map<std::int64_t, nlohmann::json>& aggregates) {
  HubPrices prices;
  for (const auto& [type_id, record] : aggregates) {
    if (!record.is_object()) continue;
    auto sell = record.find("sell");
    if (sell == record.end() || !sell->is_object()) continue;
    auto count_it = sell->find("orderCount");
    auto min_it = sell->find("min");
    const auto count = count_it != sell->end() ? count_value(*count_it) : std::nullopt;
    const auto price = min_it != sell->end() ? price_value(*min_it) : std::nullopt;
    if (!price || !count || *count < 1) continue;
    if (*price > 0.0) prices[type_id] = *price;
  }
  return prices;
}

// Fetching and converting are split so that the conversion also works on aggregates obtained
// elsewhere. A fetch error is passed on unchanged.
std::expected<HubPrices, std::string> parse_hub_prices(std::int64_t station_id,
                                                       const std::vector<std::int64_t>& type_ids) {
  auto aggregates = fetch_fuzzwork_aggregates(station_id, type_ids);
  if (!aggregates) return std::unexpected(std::move(aggregates.error()));
  return hub_prices_from(*aggregates);
}

// Without a cause there would be nothing to put after the colon, so that case gets a sentence
// naming the source instead.
std::string hub_prices_failure_text(std::string_view cause) {
  if (cause.empty()) return "Couldn't read hub prices from Fuzzwork. Try Rescan in a minute.";
  return fmt::format("Couldn't read hub prices: {} Try Rescan in a minute.", domain::with_full_stop(cause));
}

// The key and the path are independent arguments, so a caller must keep one key for one path, or
// it gets the answer stored for another.
std::optional<nlohmann::json> cached_esi_json(std::string_view key, double ttl_seconds, std::string_view path) {
  const auto cache = core::open_static_cache();
  // The two tests tell a failed lookup from an empty one. Both lead on to the network, so a broken
  // cache costs time but no data.
  if (auto hit = core::ttl_get(cache, key); hit && *hit) return std::move(**hit);
  auto client = core::public_esi_client();
  if (!client) return std::nullopt;
  auto body = core::esi_get(*client, path);
  if (!body) return std::nullopt;
  (void)core::ttl_put(cache, key, **body, ttl_seconds);
  // Returned whether or not the cache accepted it.
  return **body;
}

// An absent answer or one that isn't a list gives an empty map, so callers can't tell it from an
// answer without rows. A repeated type keeps its last price.
std::unordered_map<std::int64_t, double> adjusted_prices_of(const std::optional<nlohmann::json>& answer) {
  std::unordered_map<std::int64_t, double> out;
  if (!answer || !answer->is_array()) return out;
  for (const auto& row : *answer) out[json_i64(row, "type_id")] = json_f64(row, "adjusted_price");
  return out;
}

// No value means the index isn't known, which is different from an index of 0. The first entry
// with the system's id decides: if it lacks the activity, the search stops there.
std::optional<double> cost_index_of(const std::optional<nlohmann::json>& answer, std::int64_t home_system,
                                    std::string_view activity) {
  if (!answer || !answer->is_array()) return std::nullopt;
  for (const auto& system : *answer) {
    if (json_i64(system, "solar_system_id") != home_system) continue;
    auto indices = system.is_object() ? system.find("cost_indices") : system.end();
    // The object test comes first, so the end iterator taken for a non-object is never followed.
    if (!system.is_object() || indices == system.end() || !indices->is_array()) return std::nullopt;
    for (const auto& entry : *indices) {
      if (json_string(entry, "activity") != activity) continue;
      // An entry of the activity without a number gives way to a later one that has it.
      auto index = entry.find("cost_index");
      if (index == entry.end() || !index->is_number()) continue;
      return index->get<double>();
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kestrin::app
