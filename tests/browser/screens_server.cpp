// Runs `kestrin` (serve by default) on the screen tests' home with the pages a player sees after
// a while: the chain map's star map with the trade hubs, a wormhole chain with pasted
// signatures, a build plan, and the last flip, industry, PI and LP scans finished. The scans'
// results are worked out from a small fixed market by the same pricing rules the scans use,
// and stay in place: every later run of those scans (the job or Rescan) gives them again.
// Usage: screens_server [kestrin arguments]; VARNHOLT_HOME and VARNHOLT_ENDPOINTS as for the app.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/chain/sig_paste.hpp"
#include "app/cli/cli.hpp"
#include "app/desktop/toast.hpp"
#include "app/industry/industry.hpp"
#include "app/industry/industry_forms.hpp"
#include "app/jobs/jobs.hpp"
#include "app/lp/lp_scan.hpp"
#include "app/market/market.hpp"
#include "app/pi/pi_scan.hpp"
#include "app/universe/chain_links.hpp"
#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/user_db.hpp"
#include "domain/industry_rank.hpp"
#include "domain/pi.hpp"
#include "fixtures/universe_fixture.hpp"

namespace {

using namespace kestrin;

// prepare_chain links these three systems in a row, ALPHA to J1 to J2. The ids have to exist in
// the star map that it writes first.
constexpr std::int64_t ALPHA = 30000001;
constexpr std::int64_t J1 = 31000001;
constexpr std::int64_t J2 = 31000002;
// industry_result pairs this id with the station name of TRADE_HUBS[0], so the constant and the
// first trade hub have to stay the same station.
constexpr std::int64_t JITA_STATION = 60003760;
// The two corporation ids tie the LP scan together: offers, pilot balances and the corporations
// map are matched on them.
constexpr std::int64_t CALDARI_NAVY = 1000035;
constexpr std::int64_t REPUBLIC_FLEET = 1000182;

// Reads the file in one go, byte for byte. A path that can't be opened gives an empty string and
// no error.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- the star map and the chain ----

void prepare_chain() {
  // The order matters: the fixture writes the star map first, then the screen tests' own SQL runs
  // on top of it. KESTRIN_SOURCE_DIR must be a string literal, since it is joined to the path at
  // compile time, and the SQL is read from that source tree at run time.
  const auto universe = core::universe_db_path();
  test::write_universe_fixture(universe, "universe_chain.sql");
  test::run_universe_sql(universe, file_text(KESTRIN_SOURCE_DIR "/tests/browser/screens_universe.sql"));
  const double now = std::floor(core::now_unix_secs());
  // The a side of a link is where sig_a was scanned. The second link starts in J1, so its KLM-205
  // has to be one of the signatures pasted for J1 below.
  for (auto [a, b, sig] : {std::tuple{ALPHA, J1, "QZX-481"}, std::tuple{J1, J2, "KLM-205"}}) {
    app::WhLink link;
    link.a = a;
    link.b = b;
    link.first_seen = now - 3600;
    link.last_seen = now - 600;
    link.sig_a = sig;
    // A failed save ends the preparation: main catches the exception, prints its text and exits
    // with 1.
    if (auto saved = app::save_wh_link(core::user_db_path(), link); !saved) throw std::runtime_error(saved.error());
  }
  // A probe-scanner paste of J100001 as the game copies it: id, scan group, group, name, signal,
  // distance, one signature a line.
  const std::string paste =
      "KLM-205\tCosmic Signature\tWormhole\tUnstable Wormhole\t100.0%\t4.21 AU\n"
      "ABC-123\tCosmic Signature\tGas Site\tSizeable Perimeter Reservoir\t100.0%\t12.08 AU\n"
      "DEF-456\tCosmic Signature\tData Site\tUnsecured Perimeter Information Center\t100.0%\t8.77 AU\n"
      "GHI-789\tCosmic Signature\tRelic Site\tForgotten Perimeter Coronation Platform\t61.3%\t15.50 AU\n"
      "NOP-314\tCosmic Signature\t\t\t12.4%\t22.19 AU\n"
      "RST-852\tCosmic Signature\tCombat Site\tPerimeter Ambush Point\t100.0%\t3.02 AU\n";
  // The paste is stored for J1, where its KLM-205 row is the wormhole of the link to J2. NOP-314
  // has no group or name yet but keeps their tabs, so that 12.4% is still the fifth column.
  app::paste_signatures(J1, paste);
}

// ---- the flip scan ----

struct Quote {
  // Also picks the trend in flip_result: ids divisible by three get a falling one.
  std::int64_t type_id;
  const char* name;
  double bid;
  double ask;
  double daily_volume;
  std::int32_t buy_orders;
  std::int32_t sell_orders;
};

// Works out the finished flip scan from QUOTES. A quote becomes a station book and a sales
// history, is priced as a flip, then gets one cheap ask added and is searched for deals. Both
// lists are ranked at the end. The times count back from the current clock, so a later run gives
// the same market with a fresh timestamp.
domain::FlipScan flip_result() {
  static const Quote QUOTES[] = {
      {2048, "Damage Control II", 412000, 498500, 1450, 31, 44},
      {12058, "10MN Afterburner II", 1180000, 1399000, 620, 22, 38},
      {3841, "Large Shield Extender II", 2210000, 2590000, 880, 27, 51},
      {1405, "Inertial Stabilizers II", 655000, 768000, 410, 18, 29},
      {2281, "Adaptive Invulnerability Field II", 1630000, 1935000, 1210, 35, 57},
      {23527, "Drone Link Augmentor I", 311000, 372000, 150, 12, 20},
      {2488, "Warrior II", 218000, 259900, 2900, 40, 66},
      {2185, "Hammerhead II", 598000, 702000, 940, 26, 47},
      {31119, "Medium Core Defense Field Extender I", 1240000, 1495000, 210, 14, 23},
      {28668, "Nanite Repair Paste", 18900, 22480, 39000, 48, 71},
      {21894, "Republic Fleet EMP M", 182, 231.5, 880000, 19, 35},
      {648, "Badger", 710000, 829000, 75, 11, 19},
  };
  // These are percentages, while the other scans take fractions: 1.5 and 3.375 add up to 4.875,
  // the 0.04875 used as the sales fee elsewhere.
  const domain::TradeFees fees{1.5, 3.375};
  domain::FlipScan scan;
  scan.trader = "Aria Vex";
  scan.hub = domain::TRADE_HUBS[0];
  for (const auto& q : QUOTES) {
    domain::StationBook book;
    book.type_id = q.type_id;
    book.best_buy = q.bid;
    book.best_buy_volume = 40;
    book.lowest_sell = q.ask;
    // Three price steps, cheapest first. For Damage Control II that is 12 units at 498,500, 30 at
    // 508,470 and 80 at 523,425.
    book.sells = {{q.ask, 12}, {q.ask * 1.02, 30}, {q.ask * 1.05, 80}};
    book.buy_orders = q.buy_orders;
    book.sell_orders = q.sell_orders;
    domain::SellSpeed speed;
    speed.daily_volume = q.daily_volume;
    // The usual price is the middle of the spread, and the medians lie just outside it. For Damage
    // Control II the average is 455,250, between a median low of 407,880 and a median high of
    // 503,485.
    speed.avg_price = (q.bid + q.ask) / 2;
    speed.median_high = q.ask * 1.01;
    speed.median_low = q.bid * 0.99;
    speed.recent_price = speed.avg_price;
    // Gives the list both directions: the rig, the repair paste, the EMP ammo and the Badger fall
    // by 6.5%, the other types rise by 2.4%.
    speed.trend_pct = q.type_id % 3 == 0 ? -6.5 : 2.4;
    speed.days = 30;
    // The flip has to be worked out before the cheap ask below goes into the book, or it would be
    // priced against that ask. A quote that gives no flip is still searched for deals and still
    // gets its price recorded.
    if (auto flip = domain::flip_from_book(book, speed, fees, domain::FLIP_MAX_SHARE, q.name)) {
      scan.flips.push_back(*flip);
    }
    // One ask far under the usual price: an underpriced deal to relist.
    book.sells.insert(book.sells.begin(), {speed.avg_price * 0.7, 3});
    // The new ask went in at the front, so sells stays cheapest first and lowest_sell has to
    // follow it. For Damage Control II it is 455,250 × 0.7 = 318,675, which is even below the best
    // bid of 412,000.
    book.lowest_sell = book.sells.front().first;
    for (auto& deal :
         domain::deals_from_book(book, speed, fees, q.name, domain::DEAL_DISCOUNT_PCT, domain::DEAL_STOCK_DAYS)) {
      scan.deals.push_back(deal);
    }
    // Keeps the quoted bid and ask, not the cheap ask that was added for the deal.
    scan.prices[q.type_id] = {q.bid, q.ask};
  }
  domain::rank_flips_and_deals(scan.flips, scan.deals);
  scan.fetched_at = core::now_unix_secs() - 240;
  scan.elapsed_secs = 38.2;
  // The order and type counts are fixed figures for the page's summary and don't follow from
  // QUOTES, while candidate_count does.
  scan.order_count = 412588;
  scan.type_count = 11873;
  scan.candidate_count = std::size(QUOTES);
  return scan;
}

// ---- the industry scan ----

struct Product {
  std::int64_t product_id;
  const char* name;
  const char* group;
  const char* category;
  double sell_price;
  double sold_per_day;
  // Seconds for one run, before any time saving.
  std::int64_t time;
  std::vector<domain::BlueprintMaterial> materials;
};

// Builds the finished industry scan: prices PRODUCTS with one cost context, sorts the rows by
// daily profit, then adds the hangar, the reprocessors and the two pilots. The order of PRODUCTS
// matters, since the position decides a row's builders, the blueprint copy goes to the second
// product and a pilot owns the original of the first.
app::IndustryScan industry_result() {
  // One table serves as buy, adjusted and hub price. A mineral used in PRODUCTS needs an entry
  // here and a name in scan.names.
  static const domain::PriceById MINERALS = {{34, 4.12}, {35, 9.85}, {36, 61.2}, {37, 102.5}, {38, 640.0}};
  static const Product PRODUCTS[] = {
      {2046, "Damage Control I", "Damage Control", "Module", 48500, 96, 600, {{34, 2400}, {35, 900}, {36, 120}}},
      {587, "Rifter", "Frigate", "Ship", 512000, 41, 6000, {{34, 32000}, {35, 6000}, {36, 2500}, {37, 600}}},
      {648, "Badger", "Hauler", "Ship", 829000, 19, 9000, {{34, 60000}, {35, 15000}, {36, 4000}, {37, 900}}},
      {2488, "Warrior II", "Combat Drone", "Drone", 259900, 290, 1200, {{34, 9000}, {36, 800}, {38, 40}}},
      {28668, "Nanite Repair Paste", "Nanite Repair Paste", "Charge", 22480, 3900, 300, {{35, 400}, {36, 60}}},
      {21894, "Republic Fleet EMP M", "Projectile Ammo", "Charge", 231.5, 88000, 150, {{34, 12}, {35, 4}}},
      {31119,
       "Medium Core Defense Field Extender I",
       "Rig Shield",
       "Module",
       1495000,
       21,
       4800,
       {{34, 90000}, {36, 6000}, {37, 1800}, {38, 200}}},
  };
  domain::CostContext ctx;
  ctx.buy_prices = MINERALS;
  ctx.adjusted_prices = MINERALS;
  ctx.cost_index = 0.0412;
  ctx.facility_tax = 0.0025;
  ctx.sales_fee_rate = 0.04875;
  ctx.per_jump = 1200000;
  ctx.load_m3 = 60000;
  ctx.collateral_cap = 1.5e9;
  app::IndustryScan scan;
  scan.trader = "Aria Vex";
  scan.market_hub = domain::TRADE_HUBS[0];
  scan.buy_hub = JITA_STATION;
  scan.home_station = JITA_STATION;
  scan.home_system = 30000142;
  scan.home_is_npc_station = true;
  // The terms are copied from ctx instead of being written again, so the scan reports the same
  // ones its rows were priced with.
  scan.cost_index = ctx.cost_index;
  scan.facility_tax = ctx.facility_tax;
  scan.sales_fee_rate = ctx.sales_fee_rate;
  scan.per_jump = ctx.per_jump;
  scan.load_m3 = ctx.load_m3;
  scan.collateral_cap = ctx.collateral_cap;
  scan.names = {{34, "Tritanium"},
                {35, "Pyerite"},
                {36, "Mexallon"},
                {37, "Isogen"},
                {38, "Nocxium"},
                {1230, "Veldspar"},
                {JITA_STATION, std::string(domain::TRADE_HUBS[0].station_name)}};
  // Handed out in turn: two builders, one builder, nobody, then from the start again. The Badger
  // and the EMP ammo, third and sixth, end up with nobody able to build them.
  const std::vector<std::string> builders[] = {{"Aria Vex", "Gideon Ashcombe-Rourke"}, {"Gideon Ashcombe-Rourke"}, {}};
  std::size_t n = 0;
  for (const auto& p : PRODUCTS) {
    // Blueprint ids are the product id plus 100,000. The pilot's original, the research times and
    // the blueprint name below write out 102046 for product 2046, so a change of this rule has to
    // reach them too.
    domain::Blueprint bp{p.product_id + 100000, p.product_id, 1, p.time, p.materials, {{3380, 1}}};
    app::BuildOption row;
    row.cost = domain::material_cost(bp, 10, p.sell_price, ctx);
    row.product_id = p.product_id;
    row.bp_id = bp.bp_id;
    row.name = p.name;
    row.group = p.group;
    row.category = p.category;
    row.sell_price = p.sell_price;
    row.sold_per_day = p.sold_per_day;
    row.base_time = p.time;
    // The factor 0.8 is the 20% time saving that row.te states further down.
    row.build_secs = static_cast<double>(p.time) * 0.8;
    row.units_per_day = std::min(86400.0 / row.build_secs, 0.1 * p.sold_per_day);
    row.market_limited = 86400.0 / row.build_secs > 0.1 * p.sold_per_day;
    row.isk_per_day = domain::run_profit(row.cost) * row.units_per_day;
    row.me = 10;
    row.te = 20;
    row.bp_price = 12.0 * p.sell_price;
    // The increment happens here, so from this line on n counts from one.
    row.builders = builders[n++ % std::size(builders)];
    for (const auto& m : p.materials) row.materials.emplace_back(m.material_id, m.qty);
    row.skills = {{3380, 1}};
    row.skill_names = {{"Industry", 1}};
    // n is already raised, so 2 means the second product, the Rifter. It is the one row with a
    // blueprint copy in hand, good for 8 runs.
    if (n == 2) row.copies = {{.type_id = bp.bp_id, .owner = "Aria Vex", .item_id = 77, .runs = 8, .me = 10, .te = 20}};
    scan.rows.push_back(std::move(row));
  }
  // Best daily profit first. This has to come after the loop, which relies on the table's own
  // order, and rows with equal profit keep that order.
  std::stable_sort(scan.rows.begin(), scan.rows.end(),
                   [](const auto& a, const auto& b) { return a.isk_per_day > b.isk_per_day; });
  for (const auto& [id, price] : MINERALS) {
    scan.material_prices[id] = price;
    scan.hub_prices[id] = price;
    scan.volumes[id] = 0.01;
  }
  scan.home_assets = {{34, 1250000}, {35, 310000}, {36, 42000}, {1230, 88000}};
  // Repeats the 88,000 of type 1230 from home_assets and the 0.6325 of the first reprocessor, so
  // these three places have to change together.
  scan.hangar_ore = {{{{34, 400}}, "Gideon Ashcombe-Rourke", 0.6325, 1230, 88000, 100}};
  scan.reprocessors = {{"Gideon Ashcombe-Rourke", 0.6325, 0.011, 5, 4}, {"Aria Vex", 0.55, 0.02, 3, 0}};
  scan.skill_ids = {{"Industry", 3380},        {"Advanced Industry", 3388},
                    {"Mass Production", 3387}, {"Advanced Mass Production", 24625},
                    {"Reprocessing", 3385},    {"Reprocessing Efficiency", 3389},
                    {"Science", 3402},         {"Research", 3403},
                    {"Metallurgy", 3409},      {"Laboratory Operation", 3406}};
  // The second entry takes its tuple type from the first. The level drives the skills below: Aria
  // Vex gets 5 with some skills at 4 and 3, the other pilot 4 with some at 3 and 2.
  for (auto [name, id, level] : {std::tuple{"Aria Vex", 2117000001, 5}, {"Gideon Ashcombe-Rourke", 2117000007, 4}}) {
    domain::IndustryPilot pilot;
    pilot.name = name;
    pilot.character_id = id;
    pilot.skills = {{3380, level}, {3388, level - 1}, {3387, level},     {24625, level - 2},
                    {3402, level}, {3403, level - 1}, {3409, level - 1}, {3406, level}};
    pilot.manufacturing_jobs = 3;
    // An original of the first product, part researched.
    if (level == 5)
      pilot.blueprints = {{.type_id = 102046, .owner = name, .item_id = 91, .runs = -1, .me = 6, .te = 12}};
    scan.pilots.push_back(std::move(pilot));
  }
  scan.research_times = {{102046, {210, 420}}};
  scan.names[102046] = "Damage Control I Blueprint";
  scan.scanned_at = core::now_unix_secs() - 300;
  scan.elapsed_secs = 54.0;
  return scan;
}

// ---- the PI scan ----

domain::PiRecipe recipe(std::int64_t id, const char* name, double cycle, std::int64_t output, std::int64_t qty,
                        std::vector<std::pair<std::int64_t, std::int64_t>> inputs) {
  return {id, name, cycle, output, qty, std::move(inputs), {}};
}

// Builds the finished PI scan. Recipes give the commodity tiers, the tiers and the recipe index
// feed plan_chain, and the two resulting chains are then shared by the planets, the planet types
// and the pilots' assignments.
app::PiScanResult pi_result() {
  // Storm planets make Coolant (Electrolytes and Water), plasma planets Mechanical Parts.
  const std::vector<domain::PiRecipe> recipes = {
      recipe(121, "Water", 1800, 3645, 20, {{2268, 3000}}),
      recipe(127, "Electrolytes", 1800, 2390, 20, {{2309, 3000}}),
      recipe(66, "Coolant", 3600, 9832, 5, {{2390, 40}, {3645, 40}}),
      recipe(131, "Reactive Metals", 1800, 2398, 20, {{2267, 3000}}),
      recipe(128, "Precious Metals", 1800, 2399, 20, {{2270, 3000}}),
      recipe(73, "Mechanical Parts", 3600, 3689, 5, {{2398, 40}, {2399, 40}}),
  };
  app::PiScanResult r;
  r.type_names = {{2268, "Aqueous Liquids"}, {2309, "Ionic Solutions"}, {2267, "Base Metals"},
                  {2270, "Noble Metals"},    {3645, "Water"},           {2390, "Electrolytes"},
                  {2398, "Reactive Metals"}, {2399, "Precious Metals"}, {9832, "Coolant"},
                  {3689, "Mechanical Parts"}};
  const auto index = domain::recipe_index(recipes);
  // The four ids are the raw materials, the inputs that no recipe above makes. A new recipe with
  // another raw input needs it added here.
  const auto tiers = domain::commodity_tiers({2268, 2309, 2267, 2270}, index);
  for (const auto& rc : recipes) {
    r.recipes[rc.id] = rc;
    // The lookup throws for an output without a tier, so a recipe that can't be traced back to the
    // raw materials stops the scan instead of showing a wrong tier.
    r.schematic_tiers[rc.id] = tiers.at(rc.output_id);
  }
  const domain::HaulTerms haul{1200000, 60000, 1.5e9, 0, 9};
  // Plans one product and fills in its daily figures. It reads r.type_names and r.schematic_tiers
  // by reference, so both must be filled before the first call. When no plan fits, the chain comes
  // back empty.
  auto chain = [&](std::int64_t product, double price, double sold) {
    // The 4 and the 400 are the command center level and the yield per head that r.cc_level,
    // c.per_head and the plan terms repeat.
    const auto plan = domain::plan_chain(product, index, r.schematic_tiers, 4, 400.0);
    domain::PiChain c;
    if (!plan) return c;
    c.name = r.type_names[product];
    c.product_id = product;
    c.extractors = plan->extractors;
    c.factories = plan->factories;
    c.rate = plan->rate;
    c.pg_used = plan->pg_used;
    c.cpu_used = plan->cpu_used;
    c.pg_cap = plan->pg_cap;
    c.cpu_cap = plan->cpu_cap;
    c.tier = tiers.at(product);
    // The planned rate is per hour. The sales value, export tax and hauling below are built on
    // this daily amount, so it has to be set before them.
    c.units_per_day = plan->rate * 24;
    c.price = price;
    c.sold_per_day = sold;
    c.volume_per_unit = 0.75;
    c.per_head = 400;
    // Gross value: export tax and hauling are kept in fields of their own and not taken off here.
    c.sells_for_per_day = c.units_per_day * price;
    c.export_tax_per_day = domain::export_tax(c.tier, c.units_per_day, domain::export_tax_rate(0.1, 1.0, 4));
    c.haul_per_day = domain::haul_cost({c.units_per_day, c.sells_for_per_day, 0.75, price, c.tier}, haul);
    return c;
  };
  const auto coolant = chain(9832, 14800, 52000);
  const auto parts = chain(3689, 12100, 61000);
  r.plan_name = "New Caldari";
  r.plan_systems = {{"New Caldari", 1.0}};
  r.hub_name = "Jita";
  r.home_system = "Jita";
  r.cc_level = 4;
  r.fees = 0.04875;
  r.planets = {{"New Caldari I", "Storm", 40009001, 0, 0.1, false},
               {"New Caldari II", "Plasma", 40009002, 0, 0.1, false},
               {"New Caldari III", "Storm", 40009003, 0, 0.05, true}};
  // Keyed by the planet ids listed just above. Both storm planets share the Coolant chain, and the
  // plasma planet gets Mechanical Parts.
  r.planet_chains = {{40009001, {coolant}}, {40009002, {parts}}, {40009003, {coolant}}};
  r.chains_by_type = {{{0, "Storm"}, {coolant}}, {{0, "Plasma"}, {parts}}};
  r.plan_terms = {
      {.name = "New Caldari", .route_found = true, .hs_jumps = 3, .security = 1.0, .owner_tax = 0.1, .per_head = 400}};
  const char* pilots[] = {"Aria Vex", "Borin Talo", "Cyra Oss", "Eskil Marrow"};
  for (std::uint64_t i = 0; i < std::size(pilots); ++i) {
    app::PiPilot p{pilots[i], {}, 2117000001 + static_cast<std::int64_t>(i), 4 - i % 2, 6 - i, 4};
    // The first two pilots already have colonies and the other two have none, so the page shows
    // both cases. The second colony has an empty planet name and an id outside the plan.
    if (i < 2)
      p.colonies = {{"New Caldari I", "storm", 40009001, 4, 14},
                    {"", "barren", 40100000 + static_cast<std::int64_t>(i), 2, 6}};
    r.pilots.push_back(std::move(p));
    // Both numbers are list positions, which is why the pilot is pushed in the same pass. The
    // planets go 0, 1, 2, 0, and position 1 is the plasma planet, the one that gets Mechanical
    // Parts.
    r.assignments.push_back({i, i % 3, i % 3 == 1 ? parts : coolant});
  }
  const char* names[] = {"New Caldari", "Perimeter",  "Jita",  "Niyabainen", "Tunttaras", "Sobaseki",   "Urlen",
                         "Maurasi",     "Akiainavas", "Nomaa", "Hurtoken",   "Ikuchi",    "Muvolailen", "Isaziwa"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    app::FinderRow f;
    f.name = names[i];
    // Falls from 1.0 for the first system to 0.48 for the fourteenth.
    f.security = 1.0 - 0.04 * static_cast<double>(i);
    f.home_jumps = static_cast<std::uint32_t>(i);
    // The barren count is zero for the first system and again for each fourth one after it, so the
    // list also holds entries with no planets.
    f.planet_counts = {{"storm", 1 + i % 3}, {"plasma", 2}, {"barren", i % 4}, {"temperate", 1}};
    // Drops by 410,000 a row, from 9.4 million to 4.07 million, so the rows are best first without
    // a sort.
    f.value_per_day = 9.4e6 - 4.1e5 * static_cast<double>(i);
    f.colonies = 24;
    f.tax_rate = 0.1 + 0.01 * static_cast<double>(i % 5);
    f.per_head = 400;
    // The first system alone counts as measured. The others carry the same extractor and day
    // figures below but are marked as a band estimate.
    f.head_source = i == 0 ? domain::HeadSource::measured : domain::HeadSource::band;
    f.measured_extractors = 6;
    f.measured_days = 3.5;
    f.hs_jumps = 3 + static_cast<std::uint32_t>(i);
    f.extra_jumps = i > 10 ? 2 : 0;
    f.mine = i == 0;
    r.finder.push_back(std::move(f));
  }
  // No PI systems are set yet: the plan is the finder's suggestion.
  r.suggested = true;
  r.scanned_at = core::now_unix_secs() - 900;
  r.duration_secs = 21.0;
  return r;
}

// ---- the LP scan ----

struct Offer {
  std::int64_t corporation_id;
  std::int64_t type_id;
  const char* name;
  const char* category;
  std::int64_t quantity;
  // For one redemption, which hands over quantity units. list_price is for a single unit.
  std::int64_t lp_cost;
  double isk_cost;
  double list_price;
  double daily_volume;
};

// Builds the finished LP scan by valuing OFFERS with the shared pricing rules, dropping the ones
// without profit and sorting the rest by ISK per point.
app::LpScan lp_result() {
  static const Offer OFFERS[] = {
      {CALDARI_NAVY, 24492, "Caldari Navy Ballistic Control System", "Module", 1, 24000, 16e6, 68.5e6, 14.2},
      {CALDARI_NAVY, 31878, "Caldari Navy Warp Disruptor", "Module", 1, 6000, 3.2e6, 11.9e6, 31.0},
      {CALDARI_NAVY, 44992, "PLEX", "Special Edition Assets", 1, 125000, 0, 5.1e6, 88000},
      {REPUBLIC_FLEET, 21894, "Republic Fleet EMP M", "Charge", 5000, 1500, 0.2e6, 231.5, 880000},
      {REPUBLIC_FLEET, 15681, "Republic Fleet Gyrostabilizer", "Module", 1, 24000, 16e6, 61.2e6, 9.5},
      {REPUBLIC_FLEET, 17703, "Republic Fleet Firetail", "Ship", 1, 42000, 15e6, 58.9e6, 3.1},
      {REPUBLIC_FLEET, 2048, "Damage Control II", "Module", 2, 5000, 0.2e6, 498500, 1450},
      {CALDARI_NAVY, 17636, "Caldari Navy Raven", "Ship", 1, 600000, 250e6, 740e6, 1.4},
      {CALDARI_NAVY, 28668, "Nanite Repair Paste", "Charge", 100, 2000, 0.4e6, 22480, 39000},
  };
  app::LpScan scan;
  scan.trader = "Aria Vex";
  scan.home_name = "Jita";
  scan.share = 0.1;
  scan.sell_fee = 0.04875;
  scan.hub = domain::TRADE_HUBS[0];
  scan.balances = {{"Aria Vex", CALDARI_NAVY, 482500},
                   {"Borin Talo", CALDARI_NAVY, 61200},
                   {"Eskil Marrow", REPUBLIC_FLEET, 218000},
                   {"Fenna Quill", REPUBLIC_FLEET, 3400}};
  // The stores have to be in place before the loop, because lp_store_jumps looks up an offer's
  // corporation in this map.
  scan.corporations[CALDARI_NAVY] = {"Caldari Navy", "Caldari State",
                                     domain::LpStore{"Jita IV - Moon 4 - Caldari Navy Assembly Plant", JITA_STATION, 0,
                                                     0}};
  scan.corporations[REPUBLIC_FLEET] = {"Republic Fleet", "Minmatar Republic",
                                       domain::LpStore{"Rens VI - Moon 8 - Brutor Tribe Treasury", 60004588, 15, 4}};
  domain::LpPrices prices;
  prices.sell_fee = scan.sell_fee;
  prices.buy_fee = 0.03375;
  std::int64_t offer_id = 1;
  for (const auto& o : OFFERS) {
    app::LpRow row;
    // The offer id rises for dropped offers too, so it follows the position in OFFERS and not the
    // position in the result.
    row.offer = {{}, offer_id++, o.corporation_id, o.type_id, o.quantity, o.lp_cost, o.isk_cost};
    // The price maps gain the offer's type just before it is valued, so these three lines have to
    // stay ahead of value_lp_offer.
    prices.list_price[o.type_id] = o.list_price;
    prices.buy_price[o.type_id] = o.list_price * 0.86;
    prices.volume[o.type_id] = 5;
    const auto jumps = domain::lp_store_jumps(o.corporation_id, scan.corporations);
    // The scan keeps only offers that make a profit when listed.
    auto value = domain::value_lp_offer(row.offer, prices, {150000, 60000, 1.5e9, jumps});
    // Written as not greater than zero, so that a profit that isn't a number is dropped along with
    // zero and losses.
    if (!value || !(value->listing_profit() > 0)) continue;
    row.value = *value;
    row.name = o.name;
    row.category = o.category;
    row.price_used = o.list_price;
    row.daily_volume = o.daily_volume;
    // A week's share of the market, turned into redemptions and cut to a whole number. For the EMP
    // ammo, 880,000 × 7 × 0.1 / 5,000 is 123.2, so 123. The Raven comes to 0.98 and shows 0.
    row.week_redemptions = static_cast<std::int64_t>(o.daily_volume * 7 * scan.share / static_cast<double>(o.quantity));
    for (const auto& b : scan.balances) {
      // Lists the pilots with points at this corporation, including those with too few for one
      // redemption. The last value is how often the points cover the cost, so lp_cost must not be
      // zero.
      if (b.corporation_id == o.corporation_id) row.buyers.push_back({b.pilot, b.points, b.points / o.lp_cost});
    }
    scan.rows.push_back(std::move(row));
  }
  // Best ISK per point first when listed for sale, with equal offers left in table order.
  std::stable_sort(scan.rows.begin(), scan.rows.end(), [](const app::LpRow& a, const app::LpRow& b) {
    return a.value.listing_isk_per_lp(a.offer.lp_cost) > b.value.listing_isk_per_lp(b.offer.lp_cost);
  });
  scan.scanned_at = core::now_unix_secs() - 1200;
  scan.elapsed_secs = 17.5;
  return scan;
}

// The flip scan has no body to put in place: its job and this program's first run store the
// fixture's result through the scan slot the way a finished scan does.
void finish_flip_scan() {
  auto worker = []() -> std::expected<domain::FlipScan, std::string> { return flip_result(); };
  app::run_scan(app::FLIP_SCAN, worker);
}

}  // namespace

// Puts the fixed scans in place, prepares the home, runs the four scans once and then hands over
// to the app. Exit code 2 means the endpoints didn't load, 1 that the home couldn't be prepared,
// and otherwise the app's own code is returned.
int main(int argc, char** argv) {
  if (auto loaded = core::load_endpoints(); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 2;
  }
  // These four objects are locals of main, so they last until cli_main has returned. In a narrower
  // scope they would be gone before the app serves its first page. They also have to come before
  // the first runs below.
  app::ScopedPiScan pi{[]() -> std::expected<app::PiScanResult, std::string> { return pi_result(); }};
  app::ScopedLpScan lp{[]() -> std::expected<app::LpScan, std::string> { return lp_result(); }};
  app::ScopedIndustryScan industry{[]() -> std::expected<app::IndustryScan, std::string> { return industry_result(); }};
  app::ScopedJob flip_job{"flip-scan", finish_flip_scan};
  try {
    // The command true does nothing and succeeds, so toasts sent during the runs below don't reach
    // the desktop. It has to be set before the first scan.
    app::set_toast_program("true");
    prepare_chain();
    // Both ids are products of industry_result, so the planned builds match rows of the scan.
    for (const char* type : {"2046", "28668"}) {
      app::edit_industry_plan({{"type_id", type}, {"runs", "20"}, {"builder", "Aria Vex"}});
    }
    // The flip scan is run through the same function as its job, the other three through their own
    // scan functions, which pick up the bodies set above.
    finish_flip_scan();
    app::pi_scan_thread();
    app::lp_scan_thread();
    app::industry_scan_thread();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the screens' home could not be prepared: %s\n", e.what());
    return 1;
  }
  // The program name is left out. With no further arguments the list is empty and the app serves.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return app::cli_main(args);
}
