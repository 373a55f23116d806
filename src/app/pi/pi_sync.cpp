// The hourly record of what each PI colony is making.
#include "app/pi/pi_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "app/pi/pi_catalogue.hpp"
#include "app/pi/pi_data.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "app/web/html.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "domain/json_read.hpp"
#include "domain/pi.hpp"
#include "domain/pi_survey.hpp"

namespace kestrin::app {
namespace {

// Without this scope a pilot's colonies are still recorded, with a customs level of 0.
constexpr std::string_view SCOPE_SKILLS = "esi-skills.read_skills.v1";
// Without this scope the pilot is passed over without a note and its stored rows stay.
constexpr std::string_view SCOPE_PLANETS = "esi-planets.manage_planets.v1";

bool has_scope(const core::Character& c, std::string_view scope) {
  return std::find(c.scopes.begin(), c.scopes.end(), scope) != c.scopes.end();
}

// An integer member; anything else reads as 0.
std::int64_t integer_of(const nlohmann::json& obj, const char* key) {
  // Unsigned and signed integers both count here, while a float such as 5.0 or a string "5" reads
  // as 0.
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  return it != obj.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// A missing scope, a failed read, an odd body and an untrained skill all give 0, so the export tax
// is then worked out as for an untrained pilot. No note is made of it.
std::uint8_t customs_level(core::EsiClient& client, const core::Character& c, std::int64_t skill_id) {
  if (!has_scope(c, SCOPE_SKILLS)) return 0;
  auto answer = core::esi_get(client, fmt::format("/characters/{}/skills", c.character_id));
  if (!answer) return 0;
  const auto& body = **answer;
  auto skills = body.is_object() ? body.find("skills") : body.end();
  if (skills == body.end() || !skills->is_array()) return 0;
  // The level is clamped to 0 to 5 before it is narrowed to eight bits, so an odd value such as
  // 300 becomes 5 and does not wrap to 44.
  for (const auto& s : *skills)
    if (domain::json_i64(s, "skill_id") == skill_id)
      return static_cast<std::uint8_t>(std::clamp<std::int64_t>(domain::json_i64(s, "trained_skill_level"), 0, 5));
  return 0;
}

}  // namespace

// Each name runs its own query and the set folds duplicates. A query that fails is ignored like an
// unknown name, so the result may hold fewer ids than there were names.
std::set<std::int64_t> system_ids_by_names(core::UniverseDb& db, const std::vector<std::string>& names) {
  std::set<std::int64_t> out;
  for (const auto& name : names)
    (void)db.each(
        "SELECT id FROM systems WHERE name = ?1 COLLATE NOCASE",
        [&](const core::Row& row) {
          if (auto id = row.i64(0)) out.insert(*id);
        },
        name);
  return out;
}

// The run goes from the static data to the pilots' colonies, then the prices, and only then opens
// the write transaction. The colony and price requests are thus over before the database is locked
// for writing.
std::vector<std::string> sync_pi_daily() {
  std::vector<std::string> notes;
  auto db = connect_universe();
  // The static data is needed to turn schematics into products, so without it the run ends here
  // with one note and the stored rows untouched.
  if (!db) return {"SDE not loaded"};
  auto recipes = load_pi_recipes(*db);
  if (!recipes) return {recipes.error()};
  auto read_ids = type_ids_by_name(*db);
  if (!read_ids) return {fmt::format("PI recipes not loaded: {}", read_ids.error())};
  const auto& ids = *read_ids;
  const auto index = domain::recipe_index(*recipes);
  std::map<std::int64_t, domain::PiRecipe> by_schematic;
  for (const auto& r : *recipes) by_schematic[r.id] = r;
  // Tiers are counted up from the raw resources, so they need both the raw type ids and the recipe
  // index.
  const auto tiers = domain::commodity_tiers(domain::p0_type_ids(ids), index);

  auto store = core::open_characters();
  if (!store) return {};
  // The floor of 0 keeps a clock set before 1970 from giving a negative time.
  const std::string now_iso = domain::unix_secs_to_iso(std::max(core::now_unix_secs(), 0.0));
  const PiSettings settings = load_pi_settings();
  const auto wanted = system_ids_by_names(*db, settings.systems);
  const auto cce_it = ids.find("Customs Code Expertise");
  const std::int64_t cce_skill = cce_it != ids.end() ? cce_it->second : 0;

  // Pilots whose colony list was read. Only their rows are deleted later, so a pilot that is
  // skipped or fails keeps what an earlier run stored today.
  std::set<std::int64_t> read;
  std::vector<PiColony> colonies;
  for (const auto& c : core::list_characters(*store)) {
    if (c.needs_relogin || !has_scope(c, SCOPE_PLANETS)) continue;
    auto client = core::character_esi(c.character_id);
    if (!client) {
      notes.push_back(with_cause(fmt::format("{} colonies:", c.name), client.error(), c.name));
      continue;
    }
    auto planets = core::esi_get(*client, fmt::format("/characters/{}/planets", c.character_id));
    if (!planets) {
      notes.push_back(fmt::format("{} colonies: {}", c.name, core::fmt_esi_error(planets.error())));
      continue;
    }
    // Read once per pilot and copied into each of its colonies, as the skill belongs to the pilot
    // and not to the planet.
    const std::uint8_t cce = customs_level(*client, c, cce_skill);
    // This test comes before the insert into read, so an answer that isn't a list doesn't wipe the
    // pilot's rows.
    if (!(*planets)->is_array()) continue;
    // A colony whose read fails is left out of the day (with a note); the pilot's other colonies
    // still make its day.
    read.insert(c.character_id);
    for (const auto& e : **planets) {
      const std::int64_t system = integer_of(e, "solar_system_id");
      // The test is on the settings and not on wanted: no names set means every system counts, but
      // names that match no system leave wanted empty and then no colony passes.
      if (!settings.systems.empty() && !wanted.contains(system)) continue;
      const std::int64_t planet = integer_of(e, "planet_id");
      auto details = core::esi_get(*client, fmt::format("/characters/{}/planets/{}", c.character_id, planet));
      if (!details) {
        notes.push_back(fmt::format("{} colony {}: {}", c.name, planet, core::fmt_esi_error(details.error())));
        continue;
      }
      const auto& body = **details;
      const auto [schematics, supply] = domain::colony_pins(body, now_iso);
      // The rate is turned from hourly into daily: 20 units an hour are stored as 480 a day. A
      // colony without a product adds no row.
      if (auto product = domain::colony_product(schematics, supply, by_schematic, index, tiers))
        colonies.push_back({c.character_id, planet, product->first, product->second * 24, system, cce});
    }
  }

  // Each product is asked for once, however many colonies make it.
  std::vector<std::int64_t> products;
  for (const auto& col : colonies)
    if (std::find(products.begin(), products.end(), col.product_id) == products.end())
      products.push_back(col.product_id);
  const auto hub = load_market_hub(core::user_db_path());
  std::map<std::int64_t, double> prices;
  // Without products no prices are needed, but the run goes on: the rows of the pilots read still
  // have to be removed when their colonies make nothing now.
  if (!products.empty()) {
    auto aggregates = fetch_fuzzwork_aggregates(hub.station_id, products);
    if (!aggregates) {
      // Days valued at nothing would stand for good once the day is over; the stored ones stay.
      notes.push_back("Prices: couldn't read the hub's prices; the stored days are kept.");
      return notes;
    }
    prices = hub_sell_prices(*aggregates);
  }
  const auto fees = load_trader_fees(core::user_db_path());
  // With a broker fee of 1.5% and a sales tax of 3.5%, 1 − 5 / 100 leaves 0.95 of the price.
  const double net = 1.0 - (fees.broker_pct + fees.sales_tax_pct) / 100.0;
  const auto reach = highsec_reach(load_market_hub(core::user_db_path()).system_id);
  // Taken once, so the deletes and the inserts hit the same day even when midnight passes between
  // them.
  const std::string date = core::today_utc();

  auto user = core::open_user_db(core::user_db_path());
  // An early return through this leaves the transaction uncommitted, so it must stay the way out
  // of each failing step before the commit.
  auto failed = [&](const std::string& error) {
    notes.push_back(fmt::format("Saving the day: {}", error));
    return notes;
  };
  if (!user) return failed(user.error());
  // One transaction for the whole rewrite, so a page never sees a pilot's day half replaced;
  // any failed step leaves every stored day as it was.
  auto tx = core::Transaction::begin(*user, "BEGIN IMMEDIATE");
  if (!tx) return failed(tx.error());
  // All of the pilot's rows for today go, not just those of the planets found, so a colony that
  // was abandoned or changed its product leaves no stale row.
  for (std::int64_t id : read) {
    auto r = user->run("DELETE FROM pi_daily WHERE date = ?1 AND character_id = ?2", date, id);
    if (!r) return failed(r.error());
  }
  for (const auto& col : colonies) {
    std::string name;
    double security = 0;
    auto found = db->each(
        "SELECT name, security FROM systems WHERE id = ?1",
        [&](const core::Row& row) {
          auto n = row.text(0);
          auto s = row.f64(1);
          // The name and the security are taken together or not at all; a system that isn't found
          // goes on with an empty name and security 0.
          if (n && s) {
            name = *n;
            security = *s;
          }
        },
        col.system_id);
    if (!found) return failed(found.error());
    const auto terms = domain::candidate_terms(settings, reach, {}, col.system_id, name, security);
    const IndustrySettings industry = load_industry_settings();
    const domain::HaulTerms haul{industry.per_jump, industry.load_m3, industry.collateral_cap, industry.own_per_m3,
                                 terms.route_found ? static_cast<std::int32_t>(terms.hs_jumps) : 0};
    auto price_it = prices.find(col.product_id);
    // A product the hub has no price for is still saved with its units, valued at a price of 0.
    const double price = price_it != prices.end() ? price_it->second : 0.0;
    auto tier_it = tiers.find(col.product_id);
    domain::ChainValue value;
    value.units_per_day = col.units_per_day;
    // 480 units at 1,000 ISK with a net share of 0.95 give 456,000 a day, before export tax and
    // hauling, which net_value takes into account.
    value.sells_for_per_day = col.units_per_day * price * net;
    auto volume = type_volume(*db, col.product_id);
    if (!volume) return failed(volume.error());
    value.volume_per_unit = volume->value_or(0.0);
    value.price = price;
    value.tier = tier_it != tiers.end() ? tier_it->second : 0;
    // A tax rate set for this one planet wins over the one from the system's terms.
    auto own = settings.planet_tax.find(col.planet_id);
    const double owner_tax = own != settings.planet_tax.end() ? own->second : terms.owner_tax;
    const double rate = domain::export_tax_rate(owner_tax, security, col.cce_level);
    // The units are stored as made, while the value is the net one, after fees, tax and hauling.
    auto saved = user->run(
        "INSERT OR REPLACE INTO pi_daily (date, character_id, planet_id, product_id, units, value) VALUES (?1, ?2, ?3, "
        "?4, ?5, ?6)",
        date, col.character_id, col.planet_id, col.product_id, col.units_per_day, domain::net_value(value, rate, haul));
    if (!saved) return failed(saved.error());
  }
  if (auto r = tx->commit(); !r) return failed(r.error());
  return notes;
}

}  // namespace kestrin::app
