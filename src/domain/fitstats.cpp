/*
 * Turns a pasted fitting into ship statistics in two stages. Resolving looks the names up in the
 * dogma tables and yields type ids and module states. Computing then applies the modifiers once
 * for a given set of skills, and resources, tank, capacitor and damage are all read from that one
 * context. The skills come from the caller, either all at level five or read from an ESI answer,
 * so one resolved fit can be computed for several pilots.
 */
#include "domain/fitstats.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "domain/eft.hpp"
#include "domain/json_read.hpp"
#include "domain/text.hpp"

namespace kestrin::domain {

namespace {

constexpr std::int64_t DRONE_CATEGORY = 18;
constexpr std::int64_t ACTIVE_CATEGORY = 1;
constexpr std::int64_t TURRET_EFFECTS[] = {34, 10};
constexpr std::int64_t LAUNCHER_EFFECT = 101;

// Attributes.
constexpr std::int64_t CALIBRATION_USED = 1153, CPU_USED = 50, POWER_USED = 30;
constexpr std::int64_t CPU_OUTPUT = 48, POWER_OUTPUT = 11, CALIBRATION_OUTPUT = 1132;
constexpr std::int64_t CAP_NEED = 6, CYCLE_TIME = 73, RATE_OF_FIRE = 51;
constexpr std::int64_t CAP_CAPACITY = 482, CAP_RECHARGE = 55;
constexpr std::int64_t DAMAGE_MULTIPLIER = 64, MISSILE_DAMAGE_MULTIPLIER = 212;
// damage() relies on this order: positions 0 to 3 go to its em, thermal, kinetic and explosive
// sums.
constexpr std::int64_t DAMAGE_ATTRS[4] = {114, 118, 117, 116};  // EM, thermal, kinetic, explosive
constexpr std::int64_t DRONE_BANDWIDTH = 1271, DRONE_BANDWIDTH_USED = 1272, MAX_ACTIVE_DRONES = 352;

// Holds attribute ids, not values; tank_layer reads the values from the ship item.
struct LayerAttrs {
  std::int64_t hp;
  std::int64_t resonance[4];  // EM, thermal, kinetic, explosive
};
constexpr LayerAttrs SHIELD{263, {271, 274, 273, 272}};
constexpr LayerAttrs ARMOR{265, {267, 270, 269, 268}};
constexpr LayerAttrs HULL{9, {113, 110, 109, 111}};

// Absorbs floating-point rounding in summed usage, so a fit that exactly fills its output or
// bandwidth does not count as over.
constexpr double OVER_SLACK = 1e-9;
constexpr double SIM_STEP = 0.1;
// Bounds the capacitor simulation to about 36,000 steps of 0.1 s.
constexpr double SIM_LIMIT_SECS = 3600.0;

bool has_effect(const DogmaTables& tables, std::int64_t type, std::int64_t effect) {
  auto ids = tables.type_effects(type);
  return std::find(ids.begin(), ids.end(), effect) != ids.end();
}

bool has_active_effect(const DogmaTables& tables, std::int64_t type) {
  for (std::int64_t id : tables.type_effects(type)) {
    if (const DogmaEffect* e = tables.effect(id); e != nullptr && e->category == ACTIVE_CATEGORY) return true;
  }
  return false;
}

std::string name_or_id(const DogmaTables& tables, std::int64_t type) {
  const std::string* name = tables.type_name(type);
  return name != nullptr ? *name : std::to_string(type);
}

// A resonance is the share of damage let through, so effective hp is hp divided by the mean of the
// four, which assumes evenly mixed damage. With 1000 hp and resonances 1.0, 0.8, 0.6 and 0.4 the
// mean is 0.7, giving about 1429 effective hp and resistances of 0, 20, 40 and 60 %. A mean of
// zero or less would break the division, so plain hp is returned then.
TankLayer tank_layer(const FitContext& ctx, const LayerAttrs& layer) {
  TankLayer out;
  out.hp = attribute_value(ctx, SHIP_ITEM, layer.hp);
  double r[4];
  for (int k = 0; k < 4; ++k) r[k] = attribute_value(ctx, SHIP_ITEM, layer.resonance[k]);
  const double average = (r[0] + r[1] + r[2] + r[3]) * 0.25;
  out.ehp = average > 0.0 ? out.hp / average : out.hp;
  out.em = (1.0 - r[0]) * 100.0;
  out.thermal = (1.0 - r[1]) * 100.0;
  out.kinetic = (1.0 - r[2]) * 100.0;
  out.explosive = (1.0 - r[3]) * 100.0;
  return out;
}

// Adds up the drain per second of the active modules and compares it with the recharge curve
// 10c/tau * (sqrt(x) - x), where x is the filled share. Drain up to the peak of that curve settles
// at a level; anything above it runs the capacitor dry and is simulated.
CapacitorStats capacitor(const FitContext& ctx) {
  CapacitorStats cap;
  const auto& items = ctx.items();
  double usage = 0.0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != ItemKind::Module || items[i].state < STATE_ACTIVE) continue;
    const double need = attribute_value(ctx, i, CAP_NEED);
    // Written as a negated comparison so that NaN is skipped too, which a plain `need <= 0.0`
    // would let through.
    if (!(need > 0.0)) continue;
    double cycle = attribute_value(ctx, i, CYCLE_TIME);
    // Modules without a cycle time fall back to their rate of fire. Both are in milliseconds: a
    // need of 40 every 10000 ms drains 4 per second.
    if (!(cycle > 0.0)) cycle = attribute_value(ctx, i, RATE_OF_FIRE);
    if (!(cycle > 0.0)) continue;
    usage += need / (cycle / 1000.0);
  }
  const double c = attribute_value(ctx, SHIP_ITEM, CAP_CAPACITY);
  const double tau = attribute_value(ctx, SHIP_ITEM, CAP_RECHARGE) / 1000.0;
  cap.capacity = c;
  cap.recharge_secs = tau;
  cap.usage = usage;
  // sqrt(x) - x is greatest at x = 0.25, where it is 0.25. A capacity of 1000 with a 250 s
  // recharge peaks at 10 per second.
  cap.peak = tau > 0.0 ? 10.0 * c / tau * 0.25 : 0.0;
  auto lasts = [&](double t) {
    cap.stable = false;
    cap.lasts_secs = t;
  };
  if (!(tau > 0.0)) {
    if (usage > 0.0) lasts(0.0);
  } else if (!(usage > 0.0)) {
    // stable at 100 %
  } else if (!(c > 0.0)) {
    lasts(0.0);
  } else if (!(usage > cap.peak)) {
    // Solves recharge = usage for sqrt(x) and takes the larger root, the level where a draining
    // capacitor comes to rest. With capacity 1000, recharge 250 s and usage 7.5, the root is 0.5,
    // the level 0.75 and the result 56.25 %. The max keeps rounding at exactly peak usage from
    // giving the square root of a negative number.
    const double root = std::sqrt(std::max(0.0, 1.0 - 4.0 * tau * usage / (10.0 * c)));
    const double level = 0.5 * (1.0 + root);
    cap.stable_percent = level * level * 100.0;
  } else {
    // Steps forward from a full capacitor, where recharge is zero: at capacity 1000 and usage 20
    // the first step leaves 998. A fit that outlasts the limit is reported with roughly the limit
    // as its time.
    double left = c, t = 0.0;
    do {
      const double x = std::max(0.0, left / c);
      left = left + ((std::sqrt(x) - x) * (10.0 * c / tau) - usage) * SIM_STEP;
      t = t + SIM_STEP;
    } while (left > 0.0 && t < SIM_LIMIT_SECS);
    lasts(t);
  }
  return cap;
}

// Weapons and drones are handled in separate passes but feed the same four per-type sums. Volley
// takes weapon shots only; drones add to the rates alone.
DamageStats damage(const DogmaTables& tables, const FitContext& ctx) {
  DamageStats out;
  const auto& items = ctx.items();
  auto add_rates = [&](const double d[4], double multiplier, double rate) {
    out.em += d[0] * multiplier / rate;
    out.thermal += d[1] * multiplier / rate;
    out.kinetic += d[2] * multiplier / rate;
    out.explosive += d[3] * multiplier / rate;
  };
  // module item -> its first charge item (items.size(): none)
  std::vector<std::size_t> first_charge(items.size(), items.size());
  // Runs backwards so that the lowest-numbered charge of a module is written last and wins.
  for (std::size_t k = items.size(); k-- > 0;) {
    if (items[k].kind == ItemKind::Charge) first_charge[items[k].module] = k;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != ItemKind::Module || items[i].state < STATE_ACTIVE) continue;
    const std::int64_t type = items[i].type_id;
    const bool turret = has_effect(tables, type, TURRET_EFFECTS[0]) || has_effect(tables, type, TURRET_EFFECTS[1]);
    // A type carrying both kinds of effect counts as a turret, so it is never added twice.
    const bool launcher = !turret && has_effect(tables, type, LAUNCHER_EFFECT);
    if (!turret && !launcher) continue;
    const std::size_t charge = first_charge[i];
    if (charge == items.size()) continue;
    const double rate = attribute_value(ctx, i, RATE_OF_FIRE) / 1000.0;
    if (!(rate > 0.0)) continue;
    // Turrets carry their multiplier on the module itself, while the missile multiplier is an
    // attribute of the pilot.
    const double multiplier = turret ? attribute_value(ctx, i, DAMAGE_MULTIPLIER)
                                     : attribute_value(ctx, PILOT_ITEM, MISSILE_DAMAGE_MULTIPLIER);
    double d[4];
    for (int k = 0; k < 4; ++k) d[k] = attribute_value(ctx, charge, DAMAGE_ATTRS[k]);
    add_rates(d, multiplier, rate);
    // Damage of one shot before dividing by time: a summed charge damage of 40 with multiplier 3
    // is a volley of 120, and at one shot per 4 s it adds 30 to the rate.
    const double shot = d[0] * multiplier + d[1] * multiplier + d[2] * multiplier + d[3] * multiplier;
    out.volley += shot;
    (turret ? out.turrets : out.missiles) += shot / rate;
  }

  // One active drone's damage: its rate per damage type, their sum and the bandwidth it takes.
  struct DroneDps {
    double dps = 0.0;
    double bandwidth = 0.0;
    double em = 0.0, thermal = 0.0, kinetic = 0.0, explosive = 0.0;
  };
  std::vector<DroneDps> drones;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != ItemKind::Drone || items[i].state <= STATE_ONLINE) continue;
    const double rate = attribute_value(ctx, i, RATE_OF_FIRE) / 1000.0;
    if (!(rate > 0.0)) continue;
    const double multiplier = attribute_value(ctx, i, DAMAGE_MULTIPLIER);
    DroneDps d;
    double* rates[4] = {&d.em, &d.thermal, &d.kinetic, &d.explosive};
    for (int k = 0; k < 4; ++k) *rates[k] = attribute_value(ctx, i, DAMAGE_ATTRS[k]) * multiplier / rate;
    d.dps = d.em + d.thermal + d.kinetic + d.explosive;
    d.bandwidth = attribute_value(ctx, i, DRONE_BANDWIDTH_USED);
    drones.push_back(d);
  }
  // Strongest first, so the limited bandwidth and drone count go to the highest damage; equal
  // drones keep the fit's order.
  std::stable_sort(drones.begin(), drones.end(), [](const DroneDps& a, const DroneDps& b) { return a.dps > b.dps; });
  double remaining = attribute_value(ctx, SHIP_ITEM, DRONE_BANDWIDTH);
  const double limit_value = attribute_value(ctx, PILOT_ITEM, MAX_ACTIVE_DRONES);
  // NaN becomes no drones, and a fraction is dropped, so 4.9 allows 4.
  double limit = std::isnan(limit_value) ? 0.0 : std::trunc(std::max(0.0, limit_value));
  for (const DroneDps& d : drones) {
    if (!(limit > 0.0)) break;
    // Skips rather than stops, because a smaller drone further on may still fit: with 15 left, one
    // needing 25 is passed over and one needing 10 is taken.
    if (d.bandwidth > remaining + OVER_SLACK) continue;
    out.drones += d.dps;
    out.em += d.em;
    out.thermal += d.thermal;
    out.kinetic += d.kinetic;
    out.explosive += d.explosive;
    remaining -= d.bandwidth;
    limit -= 1.0;
  }
  return out;
}

// The skills the hull, modules, charges and drones need, with the prerequisites of those skills.
std::map<std::int64_t, std::int32_t> required_skills(const DogmaTables& tables, const FitInput& input) {
  std::vector<std::int64_t> stack;
  stack.push_back(input.ship_type);
  for (const auto& m : input.modules) stack.push_back(m.type_id);
  for (const auto& m : input.modules) {
    if (m.charge) stack.push_back(*m.charge);
  }
  for (const auto& [type, active] : input.drones) stack.push_back(type);
  std::unordered_set<std::int64_t> seen;
  std::map<std::int64_t, std::int32_t> required;
  while (!stack.empty()) {
    const std::int64_t type = stack.back();
    stack.pop_back();
    // Expands each type once, which keeps shared prerequisites cheap and ends the walk even if
    // skills refer to each other in a circle.
    if (!seen.insert(type).second) continue;
    for (const SkillLevel& req : tables.required_skill_levels(type)) {
      if (req.skill < 1) continue;
      auto [it, fresh] = required.try_emplace(req.skill, req.level);
      // Keeps the highest level asked for: if one module needs level 1 and another level 4, the
      // result is 4.
      if (!fresh && it->second < req.level) it->second = req.level;
      stack.push_back(req.skill);
    }
  }
  return required;
}

}  // namespace

// Only unparsable text or an unknown ship fails the whole call. Unknown modules, charges and items
// are collected in not_recognised and the rest of the fit is still resolved.
std::expected<ResolvedFit, std::string> resolve_fit(const DogmaTables& tables, std::string_view eft_text) {
  auto fit = parse_eft(eft_text);
  if (!fit) return std::unexpected(fit.error());
  const auto ship = tables.type_by_name(fit->ship);
  if (!ship) return std::unexpected("Unknown ship: " + fit->ship);
  ResolvedFit out;
  out.ship_type = *ship;
  out.fit_name = std::move(fit->name);
  out.input.ship_type = *ship;
  for (const EftModule& line : fit->modules) {
    if (out.input.modules.size() == MAX_FIT_MODULES) break;
    const auto type = tables.type_by_name(line.name);
    if (!type) {
      out.not_recognised.push_back(line.name);
      continue;
    }
    FitModule m;
    m.type_id = *type;
    // Only a module with an active-category effect starts as active; others stay online, so the
    // capacitor and damage sums pass over them.
    m.state = line.offline ? STATE_OFFLINE : has_active_effect(tables, *type) ? STATE_ACTIVE : STATE_ONLINE;
    if (line.charge) {
      if (auto charge = tables.type_by_name(*line.charge)) {
        m.charge = *charge;
      } else {
        // The module is still added without its charge: it uses cpu and power, but damage() skips
        // a weapon that has none.
        out.not_recognised.push_back(*line.charge);
      }
    }
    out.input.modules.push_back(m);
  }
  std::unordered_map<std::int64_t, std::int64_t> drones_of_type;
  for (const EftItem& line : fit->items) {
    const auto type = tables.type_by_name(line.name);
    if (!type) {
      out.not_recognised.push_back(line.name);
      continue;
    }
    const TypeGroup* g = tables.type_group(*type);
    // Recognised items outside the drone category, such as cargo, are left out without being
    // reported.
    if (g == nullptr || g->category != DRONE_CATEGORY) continue;
    std::int64_t& made = drones_of_type[*type];
    // The count carries over between lines of the same type, so the cap holds for their sum; with
    // 3 places left, a line of 5 adds 3. Since `made` never passes the cap, the upper bound cannot
    // fall below 0, as std::clamp requires.
    const std::int64_t add = std::clamp<std::int64_t>(line.quantity, 0, MAX_DRONES_PER_TYPE - made);
    // Each drone becomes its own entry marked active; damage() later decides how many the
    // bandwidth and the pilot's limit allow.
    for (std::int64_t k = 0; k < add; ++k) out.input.drones.emplace_back(*type, true);
    made += add;
  }
  return out;
}

// An empty selector means the same as "all5". Any other text must be accepted as an integer id, or
// the caller gets the PICK_A_PILOT message.
std::expected<PilotChoice, std::string> parse_pilot_selector(std::string_view selector) {
  if (selector.empty() || selector == "all5") return PilotChoice{true, 0};
  auto id = parse_i64_strict(selector);
  if (!id) return std::unexpected(std::string(PICK_A_PILOT));
  return PilotChoice{false, *id};
}

SkillsById all_skills_at_v(const DogmaTables& tables) {
  SkillsById out;
  for (std::int64_t skill : tables.skill_types()) out.set(skill, 5);
  return out;
}

// An answer of the wrong shape yields no skills, and entries lacking either integer are skipped;
// compute_fit_stats then counts those skills as level 0 when listing what is missing.
SkillsById skill_levels_from_esi(const nlohmann::json& answer) {
  SkillsById out;
  if (!answer.is_object()) return out;
  auto list = answer.find("skills");
  if (list == answer.end() || !list->is_array()) return out;
  for (const auto& entry : *list) {
    const auto skill = json_member_i64(entry, "skill_id");
    const auto level = json_member_i64(entry, "trained_skill_level");
    if (!skill || !level) continue;
    // Clamped before the cast so that an oversized level cannot wrap round to an unrelated value.
    out.set(*skill, static_cast<std::int32_t>(std::clamp<std::int64_t>(*level, INT32_MIN, INT32_MAX)));
  }
  return out;
}

// Works on a copy of the resolved input with the skills filled in, leaving `fit` unchanged for the
// next set of skills.
FitStats compute_fit_stats(const DogmaTables& tables, const ResolvedFit& fit, const SkillsById& skills) {
  FitInput input = fit.input;
  input.skills = skills;
  const FitContext ctx = apply_modifiers(tables, input);
  const auto& items = ctx.items();

  FitStats out;
  out.ship_name = name_or_id(tables, fit.ship_type);
  out.fit_name = fit.fit_name;
  out.not_recognised = fit.not_recognised;

  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != ItemKind::Module) continue;
    // Counted before the offline check, because an offline module still takes up calibration but
    // no cpu or powergrid.
    out.calibration.used += attribute_value(ctx, i, CALIBRATION_USED);
    if (items[i].state == STATE_OFFLINE) continue;
    out.cpu.used += attribute_value(ctx, i, CPU_USED);
    out.powergrid.used += attribute_value(ctx, i, POWER_USED);
  }
  out.cpu.output = attribute_value(ctx, SHIP_ITEM, CPU_OUTPUT);
  out.powergrid.output = attribute_value(ctx, SHIP_ITEM, POWER_OUTPUT);
  out.calibration.output = attribute_value(ctx, SHIP_ITEM, CALIBRATION_OUTPUT);
  for (ResourceUse* r : {&out.cpu, &out.powergrid, &out.calibration}) r->over = r->used > r->output + OVER_SLACK;

  out.shield = tank_layer(ctx, SHIELD);
  out.armor = tank_layer(ctx, ARMOR);
  out.hull = tank_layer(ctx, HULL);
  out.total_hp = out.shield.hp + out.armor.hp + out.hull.hp;
  out.total_ehp = out.shield.ehp + out.armor.ehp + out.hull.ehp;

  out.capacitor = capacitor(ctx);
  out.damage = damage(tables, ctx);

  out.required = required_skills(tables, input);
  for (const auto& [skill, level] : out.required) {
    // An untrained skill counts as level 0, so it is listed whenever a level of 1 or more is
    // required.
    const std::int32_t has = skills.find(skill).value_or(0);
    if (has < level) out.missing.push_back(MissingSkill{skill, name_or_id(tables, skill), level});
  }
  return out;
}

std::pair<long long, long long> minutes_and_seconds(double secs) {
  if (!std::isfinite(secs) || secs < 0.0) secs = 0.0;
  // Rounds before splitting, so 59.6 becomes 1 minute 0 seconds and not 0 minutes 60. Negative,
  // infinite and NaN times were already turned into 0, which keeps the cast defined for them.
  const auto whole = static_cast<long long>(std::round(secs));
  return {whole / 60, whole % 60};
}

}  // namespace kestrin::domain
