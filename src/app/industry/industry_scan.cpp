/*
 * Runs one complete industry scan: it joins static data, the pilots' skills, jobs and assets, and
 * market prices into rows ranked by ISK a day, plus what the other tabs show. Data flows one way,
 * from all blueprints to candidates, to a shortlist by rough profit, to fully costed rows. Sell
 * speeds are checked for the shortlist alone. Missing static data or hub prices end the scan with
 * an error text, while many smaller gaps become notes or defaults. Pointers into the blueprints
 * and pilots are held along the way, so both containers must stay in place until their last use.
 */
#include "app/industry/industry_scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_set>

#include "app/industry/industry.hpp"
#include "app/industry/industry_page.hpp"
#include "app/market_data/market_readers.hpp"
#include "app/market_data/sell_speeds.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "app/readmodel/readmodel_systems.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/universe/star_map.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/sde/sde_sync.hpp"
#include "core/user_db.hpp"
#include "domain/industry_rank.hpp"
#include "domain/json_read.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

using domain::json_f64;
using domain::json_i64;
using domain::json_string;

// Ids from here up are treated as player structures: their details are asked for through a pilot,
// and they are left out of the public name lookup.
constexpr std::int64_t PLAYER_STRUCTURE_MIN = 1'000'000'000'000;
constexpr std::int64_t NPC_STATION_FIRST = 60'000'001;
constexpr std::int64_t NPC_STATION_LAST = 69'999'999;
constexpr double STRUCTURE_TTL_SECS = 86400.0;
// Limits the bought blueprints and so the number of sell histories to check; owned blueprints
// don't count towards it.
constexpr std::size_t BOUGHT_SHORTLIST = 600;
// One fixed skill makes the pilots in the reprocessor list comparable; hangar_ore_of uses the
// skill of each ore instead.
constexpr std::string_view ORE_SKILL_SIMPLE = "Simple Ore Processing";
constexpr std::string_view NO_COST_INDEX = "No manufacturing cost index for the home system; job fees leave it out.";

// Keeps "no price" apart from a price of 0.
std::optional<double> price_in(const HubPrices& prices, std::int64_t id) {
  auto found = prices.find(id);
  if (found == prices.end()) return std::nullopt;
  return found->second;
}

// The home station's row of npc_stations.
struct NpcHome {
  std::int64_t system_id = 0;
  std::int64_t owner_id = 0;
  double reprocess_eff = 0.5;
  double reprocess_take = 0.0;
};

// Empty when the id isn't in npc_stations or can't be read; the scan then costs the home with the
// facility settings rather than as an NPC station.
std::optional<NpcHome> npc_home(core::UniverseDb& universe, std::int64_t station) {
  std::optional<NpcHome> out;
  (void)universe.each(
      "SELECT system_id, owner_id, reprocess_eff, reprocess_take FROM npc_stations WHERE id = ?1",
      [&](const core::Row& row) {
        if (out) return;
        auto system = row.i64(0);
        auto owner = row.i64(1);
        auto eff = row.f64(2);
        auto take = row.f64(3);
        if (!system || !owner || !eff || !take) return;
        out = NpcHome{*system, *owner, *eff, *take};
      },
      station);
  return out;
}

// Home: the setting, else the NPC station of the newest manufacturing job, else the market hub.
std::int64_t pick_home(const IndustrySettings& settings, const IndustryPilotReads& reads, const domain::TradeHub& hub) {
  // Values below 1 count as not set.
  if (settings.home >= 1) return settings.home;
  std::vector<const PilotJob*> jobs;
  for (const auto& job : reads.jobs) {
    // Jobs in player structures are passed over, so a structure becomes home just through the
    // setting.
    if (job.activity_id == 1 && job.facility_id >= NPC_STATION_FIRST && job.facility_id <= NPC_STATION_LAST) {
      jobs.push_back(&job);
    }
  }
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const PilotJob* a, const PilotJob* b) { return a->end_date > b->end_date; });
  return jobs.empty() ? hub.station_id : jobs.front()->facility_id;
}

std::string type_name_or_id(const TypeInfoMap& types, std::int64_t id) {
  auto found = types.find(id);
  return found != types.end() ? found->second.name : std::to_string(id);
}

}  // namespace

// A failed read is an error here, since nothing can be named or filtered without types; the two
// loaders below return an empty map instead and let the scan go on.
std::expected<TypeInfoMap, std::string> load_type_info(core::UniverseDb& universe) {
  TypeInfoMap types;
  auto read = universe.each(
      "SELECT id, name, group_name, category_name, portion, volume, meta_group, market FROM type_info",
      [&](const core::Row& row) {
        auto id = row.i64(0);
        auto name = row.text(1);
        auto group = row.text(2);
        auto category = row.text(3);
        auto portion = row.i64(4);
        auto volume = row.f64(5);
        auto meta = row.opt_i64(6);
        auto market = row.i64(7);
        if (!id || !name || !group || !category || !portion || !volume || !meta || !market) return;
        types[*id] =
            TypeInfo{std::move(*name), std::move(*group), std::move(*category), *portion, *volume, *meta, *market != 0};
      });
  if (!read) return std::unexpected(read.error());
  return types;
}

ReprocessRows load_reprocess_rows(core::UniverseDb& universe) {
  ReprocessRows rows;
  auto read = universe.each("SELECT type_id, material_id, qty FROM reprocess", [&](const core::Row& row) {
    auto type = row.i64(0);
    auto material = row.i64(1);
    auto qty = row.i64(2);
    if (!type || !material || !qty) return;
    rows[*type].emplace_back(*material, *qty);
  });
  // A partly read table is dropped, so that no type shows just some of its outputs.
  if (!read) return {};
  return rows;
}

// Gives (material seconds, time seconds) for each blueprint. One that has just a 2100 s material
// activity becomes {2100, 0}, and a 0 means the activity doesn't exist.
std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> load_research_times(core::UniverseDb& universe) {
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> times;
  auto read = universe.each(
      "SELECT bp_id, activity, time FROM bp_activity WHERE activity IN ('research_material', 'research_time')",
      [&](const core::Row& row) {
        auto bp = row.i64(0);
        auto activity = row.text(1);
        auto time = row.i64(2);
        if (!bp || !activity || !time) return;
        auto& entry = times[*bp];
        (*activity == "research_material" ? entry.first : entry.second) = *time;
      });
  if (!read) return {};
  return times;
}

// Structure details are visible just to characters with access, so the pilots are tried in order
// until one gets an answer. A failure isn't cached, so the next scan asks again.
std::optional<nlohmann::json> structure_info(std::int64_t structure_id,
                                             const std::vector<domain::IndustryPilot>& pilots) {
  const std::string key = fmt::format("structure:{}", structure_id);
  const auto cache = core::open_static_cache();
  // Two checks: whether the cache could be read, and whether it holds an entry for this key.
  if (auto hit = core::ttl_get(cache, key); hit && *hit) return std::move(**hit);
  const std::string path = fmt::format("/universe/structures/{}", structure_id);
  for (const auto& pilot : pilots) {
    auto client = core::character_esi(pilot.character_id);
    if (!client) continue;
    auto body = core::esi_get(*client, path);
    if (!body) continue;
    (void)core::ttl_put(cache, key, **body, STRUCTURE_TTL_SECS);
    return **body;
  }
  return std::nullopt;
}

// Finds, for each reprocessable type in the home hangar, the pilot who keeps the most after tax. A
// yield of 0.80 with 5 % tax keeps 0.76 and beats an untaxed 0.75.
std::vector<HangarOre> hangar_ore_of(const std::map<std::int64_t, std::int64_t>& home_assets, const ReprocessRows& rows,
                                     const TypeInfoMap& types, const std::vector<domain::IndustryPilot>& pilots,
                                     const domain::ReprocessContext& context, const domain::SkillIds& skill_ids) {
  std::vector<HangarOre> out;
  for (const auto& [type_id, quantity] : home_assets) {  // ascending type id
    auto outputs = rows.find(type_id);
    // Having reprocessing outputs is the whole test, so the list isn't limited to ore.
    if (outputs == rows.end()) continue;
    auto type = types.find(type_id);
    std::optional<std::string_view> ore_skill;
    if (type != types.end()) ore_skill = domain::ore_processing_skill(type->second.name);
    HangarOre ore;
    ore.yields = outputs->second;
    bool found = false;
    for (const auto& pilot : pilots) {
      // Without skills there is nothing to work out a yield from. If no pilot has any, the entry
      // stays with no best pilot.
      if (pilot.skills.empty()) continue;
      const auto figures = domain::pilot_reprocessing(context, pilot, skill_ids, ore_skill);
      const double net = figures.yield * (1.0 - figures.tax);
      // The found flag lets the first pilot in even at a net of 0; on a tie the earlier pilot
      // stays.
      if (!found || net > ore.net_yield) {
        found = true;
        ore.best_pilot = pilot.name;
        ore.net_yield = net;
      }
    }
    ore.type_id = type_id;
    ore.quantity = quantity;
    // 0 marks an unknown portion, so code that divides by it has to check first.
    ore.portion = type != types.end() ? type->second.portion : 0;
    out.push_back(std::move(ore));
  }
  // Equal quantities stay in ascending type id, the order of the loop above.
  std::stable_sort(out.begin(), out.end(),
                   [](const HangarOre& a, const HangarOre& b) { return a.quantity > b.quantity; });
  return out;
}

std::expected<IndustryScan, std::string> run_industry_scan() {
  // The steady clock keeps the elapsed time right when the system clock is changed during a scan.
  const auto started = std::chrono::steady_clock::now();  // step 1
  // Read once, so the whole scan works from one set of settings; a change saved meanwhile counts
  // from the next scan.
  const IndustrySettings settings = load_industry_settings();

  auto opened = industry_data_notice();
  if (!opened) return std::unexpected(opened.error());
  // A reference into `opened`, which therefore has to live until the research times are read near
  // the end.
  core::UniverseDb& universe = *opened;
  auto types_read = load_type_info(universe);
  if (!types_read) return std::unexpected(types_read.error());
  const TypeInfoMap types = std::move(*types_read);
  auto blueprints_read = load_blueprints(universe);
  if (!blueprints_read) return std::unexpected(blueprints_read.error());
  // Without blueprints there is nothing to price: the static data says why, not the price source.
  if (blueprints_read->empty()) {
    return std::unexpected(core::static_data_without("manufacturing blueprints", SDE_NOT_LOADED));
  }
  // Not const, because a structure's time bonus is written into it below. After that, pointers to
  // its elements are kept, so nothing may be added or removed.
  BlueprintMap blueprints = std::move(*blueprints_read);

  // Maps a skill's name to its id. If it stays empty, skill levels are taken as 0 further down.
  domain::SkillIds skill_ids;
  for (const auto& [id, type] : types) {
    if (type.category_name == "Skill") skill_ids[type.name] = id;
  }

  // The pilots and the hub sell volume are moved out of this at the end, so pointers to pilots are
  // good just until then.
  IndustryPilotReads reads = read_industry_pilots();
  std::vector<std::string> notes;
  for (const auto& pilot : reads.pilots) notes.insert(notes.end(), pilot.problems.begin(), pilot.problems.end());
  const auto user_db = core::user_db_path();
  const domain::TradeHub market_hub = load_market_hub(user_db);

  // Home, its system and the facility's bonus.
  const std::int64_t home = pick_home(settings, reads, market_hub);
  const auto npc = npc_home(universe, home);
  // Three sources are tried in turn: the NPC station table, the station lookup, then the
  // structure's own details through a pilot. It stays 0 when none of them knows.
  std::int64_t home_system = 0;
  if (npc) {
    home_system = npc->system_id;
  } else if (auto known = station_system(home)) {
    home_system = *known;
  } else if (home >= PLAYER_STRUCTURE_MIN) {
    if (auto info = structure_info(home, reads.pilots); info && info->is_object()) {
      auto system = info->find("solar_system_id");
      if (system != info->end()) home_system = domain::json_as_i64(*system).value_or(0);
    }
  }
  // Treated as full high-sec when the map or the system isn't there; it feeds the structure bonus.
  double security = 1.0;
  if (auto map = star_map()) {
    if (const auto* system = system_by_id(*map, home_system)) security = system->security;
  }
  // An NPC home gets the default bonus, whatever facility and rigs the settings name.
  const StructureBonus bonus =
      npc ? StructureBonus{} : domain::structure_bonus(settings.facility, settings.me_rig, settings.te_rig, security);
  const std::int64_t buy_hub_system = station_system(settings.buy_hub).value_or(0);

  // Adjusted prices and the cost index.
  set_industry_status("Reading prices…");
  const auto adjusted_prices =
      adjusted_prices_of(cached_esi_json(ADJUSTED_PRICES_KEY, INDUSTRY_ESI_TTL_SECS, "/markets/prices"));
  // An unknown index becomes 0, which takes the index out of the job fees; the note below tells
  // the user.
  const double cost_index = cost_index_of(cached_esi_json(COST_INDICES_KEY, INDUSTRY_ESI_TTL_SECS, "/industry/systems"),
                                          home_system, "manufacturing")
                                .value_or(0.0);
  if (cost_index == 0.0) notes.emplace_back(NO_COST_INDEX);

  // Collects the blueprints of all pilots under their type id, so anyone's copy counts as owned.
  domain::OwnedBlueprints owned;
  for (const auto& pilot : reads.pilots) {
    for (const auto& bp : pilot.blueprints) owned[bp.type_id].push_back(bp);
  }
  // The bonus is written into the blueprint times once. Every manufacturing_time call below and
  // each row's base_time already include it, so it must not be applied to them again.
  if (bonus.time < 1.0) {
    for (auto& [id, bp] : blueprints) bp.time = domain::scaled_blueprint_time(bp.time, bonus.time);
  }

  // Candidates, in blueprint id order so that a scan is repeatable.
  std::vector<const Blueprint*> candidates;
  for (const auto& [id, bp] : blueprints) {
    auto product = types.find(bp.product_id);
    // A product missing from type_info can't be judged as a candidate or named.
    if (product == types.end()) continue;
    const TypeInfo& t = product->second;
    if (domain::industry_candidate(t.category_name, t.group_name, t.meta_group, t.market)) candidates.push_back(&bp);
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Blueprint* a, const Blueprint* b) { return a->bp_id < b->bp_id; });
  // Sets, since many blueprints share the same materials.
  std::set<std::int64_t> material_ids;
  std::set<std::int64_t> product_ids;
  std::set<std::int64_t> blueprint_ids;
  for (const Blueprint* bp : candidates) {
    for (const auto& m : bp->materials) material_ids.insert(m.material_id);
    product_ids.insert(bp->product_id);
    blueprint_ids.insert(bp->bp_id);
  }

  // Hub prices.
  set_industry_status("Reading materials-hub prices…");
  // Products aren't asked for here: this hub is for buying, and products are priced at the market
  // hub.
  std::vector<std::int64_t> buy_ids(material_ids.begin(), material_ids.end());
  buy_ids.insert(buy_ids.end(), blueprint_ids.begin(), blueprint_ids.end());
  auto materials_read = parse_hub_prices(settings.buy_hub, buy_ids);
  if (!materials_read) return std::unexpected(hub_prices_failure_text(materials_read.error()));
  const HubPrices materials_hub_prices = std::move(*materials_read);
  set_industry_status(fmt::format("Reading {} prices…", market_hub.name));
  std::vector<std::int64_t> hub_ids(material_ids.begin(), material_ids.end());
  hub_ids.insert(hub_ids.end(), product_ids.begin(), product_ids.end());
  hub_ids.insert(hub_ids.end(), blueprint_ids.begin(), blueprint_ids.end());
  auto hub_read = parse_hub_prices(market_hub.station_id, hub_ids);
  if (!hub_read) return std::unexpected(hub_prices_failure_text(hub_read.error()));
  HubPrices hub_prices = std::move(*hub_read);
  // With either map empty the rows would be missing or misleading, so the scan fails with a text
  // instead of publishing an empty result.
  if (materials_hub_prices.empty() || hub_prices.empty()) return std::unexpected(hub_prices_failure_text());

  // The cost context.
  std::map<std::int64_t, double> material_prices;
  // The materials hub is preferred even when the market hub is cheaper, which just fills gaps. A
  // material priced at neither stays out of the map.
  for (std::int64_t id : material_ids) {
    if (auto p = price_in(materials_hub_prices, id)) {
      material_prices[id] = *p;
    } else if (auto q = price_in(hub_prices, id)) {
      material_prices[id] = *q;
    }
  }
  std::map<std::int64_t, double> volumes;
  // Uses the packaged volume, since ships are hauled packaged and take far less room that way.
  for (const auto& [id, t] : types) volumes[id] = domain::packaged_ship_volume(t.category_name, t.group_name, t.volume);
  // Stays 0 when both hubs are the same station, and also when there is no high-sec route, in
  // which case a note says that courier cost is left out.
  std::int32_t hub_jumps = 0;
  if (settings.buy_hub != market_hub.station_id) {
    if (auto jumps = highsec_jumps(buy_hub_system, market_hub.system_id)) {
      hub_jumps = static_cast<std::int32_t>(*jumps);
    } else {
      notes.push_back(
          fmt::format("No high-sec route from the materials hub to {}; courier cost left out.", market_hub.name));
    }
  }
  const TraderFees fees = load_trader_fees(user_db);
  // The fees are stored in percent: 1.5 and 3.5 together give a rate of 0.05.
  const double sales_fee_rate = (fees.broker_pct + fees.sales_tax_pct) / 100.0;
  // An NPC station charges a fixed 0.25 %; otherwise the tax from the settings applies.
  const double facility_tax = npc ? 0.0025 : settings.structure_tax;
  domain::CostContext ctx;
  // The context gets copies of these maps, so the originals can be moved into the result at the
  // end.
  ctx.buy_prices.insert(material_prices.begin(), material_prices.end());
  ctx.adjusted_prices.insert(adjusted_prices.begin(), adjusted_prices.end());
  ctx.volumes.insert(volumes.begin(), volumes.end());
  ctx.cost_index = cost_index;
  ctx.facility_tax = facility_tax;
  ctx.sales_fee_rate = sales_fee_rate;
  ctx.per_jump = settings.per_jump;
  ctx.load_m3 = settings.load_m3;
  ctx.collateral_cap = settings.collateral_cap;
  ctx.own_per_m3 = settings.own_per_m3;
  ctx.hub_jumps = hub_jumps;
  ctx.bonus = bonus;

  // Shortlist: every owned blueprint, then the best bought ones by profit a second.
  std::vector<const Blueprint*> shortlist;
  std::vector<std::pair<double, const Blueprint*>> contenders;
  for (const Blueprint* bp : candidates) {
    const bool is_owned = owned.contains(bp->bp_id);
    const bool bp_priced = materials_hub_prices.contains(bp->bp_id) || hub_prices.contains(bp->bp_id);
    const auto product_price = price_in(hub_prices, bp->product_id);
    // Drops blueprints that are neither owned nor priced at either hub, and products without a
    // market hub price.
    if (!(is_owned || bp_priced) || !product_price) continue;
    // Also supplies the ME and TE to assume for a blueprint nobody owns.
    const auto best = domain::best_owned_blueprint(owned, bp->bp_id);
    if (is_owned) {
      // Owned blueprints skip the profit test here; the costing loop drops those that make none.
      shortlist.push_back(bp);
      continue;
    }
    const auto cost = domain::material_cost(*bp, best.me, *product_price, ctx);
    // Rough ranking for everyone at Industry 5 and Advanced Industry 0. The floor of one second
    // keeps the division below from blowing up on a tiny or zero time.
    const double time = std::max(1.0, domain::manufacturing_time(bp->time, best.te, 5, 0));
    const double profit = domain::run_profit(cost);
    // Ranked by profit a second, since a slot's time is what is scarce: 2,000,000 in 4,000 s
    // scores 500 and beats 3,000,000 in 10,000 s, which scores 300. A build with an unpriced
    // material is left out, as its cost would look too low.
    if (cost.missing.empty() && profit > 0.0) contenders.emplace_back(profit / time, bp);
  }
  std::stable_sort(contenders.begin(), contenders.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  if (contenders.size() > BOUGHT_SHORTLIST) contenders.resize(BOUGHT_SHORTLIST);
  // Owned blueprints come first, then the bought ones from best to worst.
  for (const auto& [score, bp] : contenders) shortlist.push_back(bp);

  // Sell speeds.
  set_industry_status(fmt::format("Checking how fast items sell in {}… 0 / {}", market_hub.name, shortlist.size()));
  std::vector<std::int64_t> sell_ids;
  sell_ids.reserve(shortlist.size());
  for (const Blueprint* bp : shortlist) sell_ids.push_back(bp->product_id);
  std::size_t unread_histories = 0;
  std::string no_client;
  // Passes the status setter along so progress can be shown, and fills the two values the note
  // below is made from.
  const auto sell_speeds = check_sell_speeds(sell_ids, set_industry_status, &unread_histories, &no_client);
  if (auto note = unread_histories_note(unread_histories, "they show no sales a day", no_client))
    notes.push_back(std::move(*note));

  const ReprocessRows reprocess_rows = load_reprocess_rows(universe);
  // Collects what the listed ore groups reprocess into; ore_share compares each build's material
  // lines with it. It stays empty when the reprocess table couldn't be read.
  std::set<std::int64_t> own_ore_minerals;
  static constexpr std::string_view OWN_ORE_GROUPS[] = {"Veldspar",    "Scordite", "Pyroxeres",
                                                        "Plagioclase", "Omber",    "Kernite"};
  for (const auto& [id, t] : types) {
    if (std::find(std::begin(OWN_ORE_GROUPS), std::end(OWN_ORE_GROUPS), t.group_name) == std::end(OWN_ORE_GROUPS)) {
      continue;
    }
    if (auto outputs = reprocess_rows.find(id); outputs != reprocess_rows.end()) {
      for (const auto& [material, qty] : outputs->second) own_ore_minerals.insert(material);
    }
  }

  // Costing.
  std::vector<BuildOption> rows;
  const bool skills_known = !skill_ids.empty();
  for (const Blueprint* bp : shortlist) {
    const auto speed = sell_speeds.find(bp->product_id);
    // Null when the product has no sell speed; its daily sales then count as 0.
    const domain::SellSpeed* s = speed != sell_speeds.end() ? &speed->second : nullptr;
    const auto sell_price = domain::scan_sell_price(price_in(hub_prices, bp->product_id), s);
    if (!sell_price) continue;
    BuildOption row;
    // With no sales the row is still kept if a run makes a profit; its ISK a day is 0 and it sorts
    // to the end.
    row.sold_per_day = s != nullptr ? s->daily_volume : 0.0;
    auto best = domain::best_owned_blueprint(owned, bp->bp_id);

    std::vector<const IndustryPilot*> able;
    for (const auto& pilot : reads.pilots) {
      if (domain::can_build(pilot, *bp, skill_ids)) able.push_back(&pilot);
    }
    // The order fixed here carries over to the builder names, of which the page shows the first
    // three as chips.
    std::stable_sort(able.begin(), able.end(), [&](const IndustryPilot* a, const IndustryPilot* b) {
      return domain::pilot_order(*a, *b, skill_ids) < 0;
    });
    for (const auto* pilot : able) row.builders.push_back(pilot->name);
    if (able.empty()) {
      // Nobody can build it yet, so the time is the one without skills and the list of builders
      // stays empty.
      row.build_secs = domain::manufacturing_time(bp->time, best.te, 0, 0);
    } else {
      // Starting at infinity lets the first pilot's time replace it; the result is the fastest
      // able pilot's time, who need not be the first builder listed.
      row.build_secs = std::numeric_limits<double>::infinity();
      for (const auto* pilot : able) {
        const std::int32_t industry = skills_known ? domain::skill_level(*pilot, skill_ids, domain::INDUSTRY_SKILL) : 0;
        const std::int32_t advanced =
            skills_known ? domain::skill_level(*pilot, skill_ids, domain::ADVANCED_INDUSTRY) : 0;
        row.build_secs =
            domain::smaller_of(row.build_secs, domain::manufacturing_time(bp->time, best.te, industry, advanced));
      }
    }
    // Costed again with the settled sell price, which can differ from the plain hub price used for
    // the shortlist.
    row.cost = domain::material_cost(*bp, best.me, *sell_price, ctx);
    const auto share = domain::ore_share(row.cost.lines, own_ore_minerals);
    row.all_own_ore = share.all;
    row.own_ore_share = share.share;

    // What one slot makes in a day: at 7,200 s a run and 100 units a run, that is 12 runs or 1,200
    // units.
    const double slot_output =
        row.build_secs > 0.0 ? 86400.0 / row.build_secs * static_cast<double>(bp->product_qty) : 0.0;
    // The part of daily sales the user expects to win: a share of 0.1 of 5,000 sold is 500.
    // Against 1,200 from the slot the row is market limited at 500 a day.
    const double market_share = settings.share * row.sold_per_day;
    row.market_limited = slot_output > market_share;
    row.units_per_day = domain::smaller_of(slot_output, market_share);
    row.copy_units = domain::copy_units(best.copies, bp->product_qty);
    // When the owned copies hold a limited number of runs, their units cap the day as well: 300
    // left brings the 500 down to 300. The market_limited flag is not touched by this.
    if (row.copy_units) {
      row.units_per_day = domain::smaller_of(row.units_per_day, static_cast<double>(*row.copy_units));
    }
    const double profit = domain::run_profit(row.cost);
    // Written as a negation so that a profit that isn't a number is dropped too.
    if (!(profit > 0.0)) continue;
    // A profit of 90,000 on 100 units is 900 a unit, and 300 units a day give 270,000. The floor
    // of 1 avoids dividing by zero.
    row.isk_per_day =
        profit / static_cast<double>(std::max<std::int64_t>(1, row.cost.units_per_run)) * row.units_per_day;

    const auto bp_buy = price_in(materials_hub_prices, bp->bp_id);
    const auto bp_hub = price_in(hub_prices, bp->bp_id);
    // The cheaper of the two hubs, or the one that has a price. With neither, the price stays
    // unset and the chip reads just "Buy".
    if (bp_buy && bp_hub) {
      row.bp_price = domain::smaller_of(*bp_buy, *bp_hub);
    } else if (bp_buy || bp_hub) {
      row.bp_price = bp_buy ? bp_buy : bp_hub;
    }
    // These are the blueprint's own quantities; the lines in row.cost were worked out with the
    // assumed ME.
    for (const auto& m : bp->materials) row.materials.emplace_back(m.material_id, m.qty);
    for (const auto& k : bp->skills) {
      row.skills.emplace_back(k.skill_id, k.level);
      row.skill_names.emplace_back(type_name_or_id(types, k.skill_id), k.level);
    }
    row.bp_id = bp->bp_id;
    row.product_id = bp->product_id;
    row.units_per_run = bp->product_qty;
    row.base_time = bp->time;
    if (auto product = types.find(bp->product_id); product != types.end()) {
      row.name = product->second.name;
      row.group = product->second.group_name;
      row.category = product->second.category_name;
    }
    // Moved last, after copy_units has read the copies; me and te are still good afterwards.
    row.copies = std::move(best.copies);
    row.sell_price = *sell_price;
    row.me = best.me;
    row.te = best.te;
    rows.push_back(std::move(row));
  }
  // Rows with equal ISK a day keep the shortlist's order, owned blueprints before bought ones.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const BuildOption& a, const BuildOption& b) { return a.isk_per_day > b.isk_per_day; });

  // Reprocessing at home and the ore in its hangars.
  IndustryScan scan;
  // Just the assets at the home station count as stock; with none there the map stays empty.
  if (auto at_home = reads.assets.find(home); at_home != reads.assets.end()) scan.home_assets = at_home->second;
  const auto context = domain::reprocess_context(npc.has_value(), npc ? npc->reprocess_eff : 0.5,
                                                 npc ? npc->owner_id : 0, npc ? npc->reprocess_take : 0.0);
  for (const auto& pilot : reads.pilots) {
    if (pilot.skills.empty()) continue;
    const auto figures = domain::pilot_reprocessing(context, pilot, skill_ids, ORE_SKILL_SIMPLE);
    scan.reprocessors.push_back({pilot.name, figures.yield, figures.tax,
                                 skills_known ? domain::skill_level(pilot, skill_ids, "Reprocessing") : 0,
                                 skills_known ? domain::skill_level(pilot, skill_ids, "Reprocessing Efficiency") : 0});
  }
  // Sorted by what is left after tax, the same measure hangar_ore_of uses to pick a pilot.
  std::stable_sort(scan.reprocessors.begin(), scan.reprocessors.end(), [](const Reprocessor& a, const Reprocessor& b) {
    return a.yield * (1.0 - a.tax) > b.yield * (1.0 - b.tax);
  });
  // Needs scan.home_assets filled in above and must run before the pilots are moved out of the
  // reads.
  scan.hangar_ore = hangar_ore_of(scan.home_assets, reprocess_rows, types, reads.pilots, context, skill_ids);

  // Couriers.
  scan.couriers = domain::unique_couriers(reads.couriers);
  for (auto& courier : scan.couriers) {
    auto from = station_system(courier.start_location_id);
    auto to = station_system(courier.end_location_id);
    // The jump count stays unset when either end's system is unknown, as opposed to a count of 0
    // for a courier within one system.
    if (from && to) courier.route_jumps = highsec_jumps(*from, *to);
  }
  std::stable_sort(scan.couriers.begin(), scan.couriers.end(),
                   [](const CourierContract& a, const CourierContract& b) { return a.date_issued > b.date_issued; });

  // Labs in player structures.
  std::set<std::int64_t> labs;
  for (const auto& job : reads.jobs) {
    // Any job other than manufacturing in a player structure makes it a lab here; the set keeps
    // each structure once.
    if (job.activity_id != 1 && job.facility_id > PLAYER_STRUCTURE_MIN) labs.insert(job.facility_id);
  }
  for (std::int64_t id : labs) {
    auto info = structure_info(id, reads.pilots);
    // A structure that no pilot can look up, or that has no name, is left out of the Research
    // tab's list.
    if (!info) continue;
    std::string name = json_string(*info, "name");
    if (!name.empty()) scan.lab_names.emplace_back(id, std::move(name));
  }

  // Names.
  auto name_type = [&](std::int64_t id) {
    // Types without a row get no name, so readers of scan.names need a fallback, such as showing
    // the id.
    if (auto t = types.find(id); t != types.end()) scan.names[id] = t->second.name;
  };
  for (std::int64_t id : material_ids) name_type(id);
  for (std::int64_t id : product_ids) name_type(id);
  for (std::int64_t id : blueprint_ids) name_type(id);
  for (const auto& [id, qty] : scan.home_assets) name_type(id);
  for (const auto& [id, outputs] : reprocess_rows) {
    for (const auto& [material, qty] : outputs) name_type(material);
  }
  std::vector<std::int64_t> stations = {home, settings.buy_hub};
  for (const auto& courier : scan.couriers) {
    stations.push_back(courier.start_location_id);
    stations.push_back(courier.end_location_id);
  }
  // The public lookup doesn't resolve player structures, so their ids are taken out first.
  std::erase_if(stations, [](std::int64_t id) { return id >= PLAYER_STRUCTURE_MIN; });
  // Without a client the stations stay unnamed and the scan still succeeds.
  if (auto client = core::public_esi()) {
    for (auto& [id, name] : resolve_names(*client, stations)) scan.names[id] = std::move(name);
  }

  // Left unset when there is no high-sec route between home and the materials hub.
  if (auto route = highsec_jumps(home_system, buy_hub_system)) scan.buy_hub_route = static_cast<std::int32_t>(*route);
  // Takes the notes over, so anything that adds one must come before this line.
  scan.notes = domain::merge_repeated_notes(std::move(notes));
  scan.scanned_at = std::max(0.0, core::now_unix_secs());
  scan.elapsed_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  scan.research_times = load_research_times(universe);

  scan.trader = reads.trader;
  scan.hub_sell_volume = std::move(reads.hub_sell_volume);
  scan.rows = std::move(rows);
  // From here on reads.pilots is empty; the rows stay valid because they hold builder names, not
  // pointers to pilots.
  scan.pilots = std::move(reads.pilots);
  scan.volumes = std::move(volumes);
  scan.material_prices = std::move(material_prices);
  scan.hub_prices = std::move(hub_prices);
  scan.skill_ids = std::move(skill_ids);
  scan.market_hub = market_hub;
  scan.home_station = home;
  scan.home_system = home_system;
  scan.buy_hub = settings.buy_hub;
  scan.cost_index = cost_index;
  scan.facility_tax = facility_tax;
  scan.per_jump = settings.per_jump;
  scan.load_m3 = settings.load_m3;
  scan.collateral_cap = settings.collateral_cap;
  scan.own_per_m3 = settings.own_per_m3;
  scan.hub_jumps = hub_jumps;
  scan.sales_fee_rate = sales_fee_rate;
  scan.bonus = bonus;
  scan.home_is_npc_station = npc.has_value();
  return scan;
}

}  // namespace kestrin::app
