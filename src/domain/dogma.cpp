/*
 * Computes the attribute values of a fitted ship. apply_modifiers turns the input into a flat list
 * of items, finds which items each active effect modifies and stores those modifiers grouped by
 * target and attribute. attribute_value then works on demand: it starts from the type's base
 * value, applies the stored modifiers and calls itself for the value each modifier takes from its
 * source, caching results in the context. The context keeps a pointer to the tables, so they must
 * outlive it.
 */
#include "domain/dogma.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace kestrin::domain {

namespace {

// The order the operations apply in.
constexpr std::array<std::int64_t, 9> OPERATION_ORDER = {-1, 0, 1, 2, 3, 4, 5, 6, 7};

// The operations whose values end up as factors. Of the others, -1 and 7 overwrite, 2 adds and 3
// subtracts.
bool multiplies(std::int64_t op) { return op == 0 || op == 1 || op == 4 || op == 5 || op == 6; }

// Sources of these categories (ships, charges, skills, implants, subsystems) are never penalised.
bool penalty_free_category(std::int64_t category) {
  return category == 6 || category == 8 || category == 16 || category == 20 || category == 32;
}

// A key that orders doubles totally (negative NaN first, then -inf .. -0, 0 .. inf, NaN).
std::int64_t total_order_key(double d) {
  const auto bits = std::bit_cast<std::int64_t>(d);
  // For a negative number the shift yields ones in all but the sign bit, so the xor reverses the
  // order of magnitudes. Sorting by this key stays valid even with NaN, where a plain < would not
  // order consistently.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

bool is_fitted(ItemKind k) { return k == ItemKind::Module || k == ItemKind::Charge; }

}  // namespace

// Category 0 holds even for an offline item, and unlisted categories are never in force. The
// pilot, ship, extras and skills are entered as STATE_ONLINE, so their category 1 effects stay
// out.
bool effect_in_force(std::int64_t category, std::uint8_t state) {
  switch (category) {
    case 0: return true;
    case 1: return state > STATE_ONLINE;
    case 4: return state != STATE_OFFLINE;
    case 5: return state == STATE_OVERLOADED;
    default: return false;
  }
}

// The weight of the factor at zero-based place i: 1 for the first, about 0.869 for the second,
// 0.571 for the third. The first 32 are computed once, on the first call.
double stacking_weight(std::size_t i) {
  static const std::array<double, 32> WEIGHTS = [] {
    std::array<double, 32> w{};
    for (std::size_t k = 0; k < w.size(); ++k) {
      const double x = static_cast<double>(k) / 2.67;
      w[k] = std::exp(-(x * x));
    }
    return w;
  }();
  if (i < WEIGHTS.size()) return WEIGHTS[i];
  const double x = static_cast<double>(i) / 2.67;
  return std::exp(-(x * x));
}

SkillsById::SkillsById(std::initializer_list<std::pair<std::int64_t, std::int32_t>> levels) {
  for (const auto& [skill, level] : levels) set(skill, level);
}

// Keeps levels_ ascending with one entry per skill, which the binary search in find relies on.
// Skills added in ascending order are just appended; a repeated skill takes the new level.
void SkillsById::set(std::int64_t skill, std::int32_t level) {
  if (levels_.empty() || levels_.back().first < skill) {
    levels_.emplace_back(skill, level);
    return;
  }
  auto it = std::lower_bound(levels_.begin(), levels_.end(), skill,
                             [](const auto& entry, std::int64_t id) { return entry.first < id; });
  if (it != levels_.end() && it->first == skill) {
    it->second = level;
  } else {
    levels_.insert(it, {skill, level});
  }
}

std::optional<std::int32_t> SkillsById::find(std::int64_t skill) const {
  auto it = std::lower_bound(levels_.begin(), levels_.end(), skill,
                             [](const auto& entry, std::int64_t id) { return entry.first < id; });
  if (it == levels_.end() || it->first != skill) return std::nullopt;
  return it->second;
}

// The span points into applied_, so it is valid only as long as the context and that vector stay
// in place. It is empty when nothing modifies the attribute.
std::span<const AppliedModifier> FitContext::modifiers_on(std::size_t item, std::int64_t attr) const {
  const Range* r = applied_at_.find(item, attr);
  if (r == nullptr) return {};
  return {applied_.data() + r->begin, r->end - r->begin};
}

FitContext apply_modifiers(const DogmaTables& tables, const FitInput& input) {
  FitContext ctx;
  ctx.tables_ = &tables;
  auto& items = ctx.items_;
  std::size_t charges = 0;
  for (const auto& m : input.modules) charges += m.charge ? 1 : 0;
  items.reserve(2 + input.modules.size() + charges + input.extras.size() + input.skills.size() + input.drones.size());
  // The pilot takes index 0 and the ship index 1, which the PILOT_ITEM and SHIP_ITEM targets below
  // depend on.
  items.push_back(FitItem{ItemKind::Pilot, PILOT_TYPE, STATE_ONLINE, 0, 0});
  items.push_back(FitItem{ItemKind::Ship, input.ship_type, STATE_ONLINE, 0, 0});
  const std::size_t first_module = items.size();
  for (const auto& m : input.modules) items.push_back(FitItem{ItemKind::Module, m.type_id, m.state, 0, 0});
  // Charges follow after all modules, so module i stays at first_module + i and modules and
  // charges form one unbroken range up to fitted_end. A charge takes its module's state, so it
  // goes offline with it.
  for (std::size_t i = 0; i < input.modules.size(); ++i) {
    const auto& m = input.modules[i];
    if (m.charge) items.push_back(FitItem{ItemKind::Charge, *m.charge, m.state, first_module + i, 0});
  }
  const std::size_t fitted_end = items.size();
  // module item -> its first charge item (0: none)
  std::vector<std::size_t> charge_of(fitted_end, 0);
  for (std::size_t k = fitted_end; k-- > first_module;) {
    if (items[k].kind == ItemKind::Charge) charge_of[items[k].module] = k;
  }
  for (std::int64_t type : input.extras) items.push_back(FitItem{ItemKind::Extra, type, STATE_ONLINE, 0, 0});
  for (const auto& [skill, level] : input.skills) {
    // An untrained skill gets no item, so its effects modify nothing.
    if (level >= 1) items.push_back(FitItem{ItemKind::Skill, skill, STATE_ONLINE, 0, level});
  }
  for (const auto& [type, active] : input.drones) {
    items.push_back(FitItem{ItemKind::Drone, type, active ? STATE_ACTIVE : STATE_ONLINE, 0, 0});
  }

  // (skill, item) for the Module, Charge and Drone items that require each skill, sorted, so a
  // required-skill modifier visits only its own targets.
  std::vector<std::pair<std::int64_t, std::size_t>> requiring;
  for (std::size_t i = first_module; i < items.size(); ++i) {
    if (!is_fitted(items[i].kind) && items[i].kind != ItemKind::Drone) continue;
    for (std::int64_t skill : tables.required_skill_ids(items[i].type_id)) requiring.emplace_back(skill, i);
  }
  std::sort(requiring.begin(), requiring.end());

  // Every (target, modified attribute, modifier) in the order found, then grouped by target.
  struct Found {
    std::size_t target;
    std::int64_t attr;
    AppliedModifier m;
  };
  std::vector<Found> found;
  auto add = [&](std::size_t target, std::int64_t attr, const AppliedModifier& m) {
    found.push_back({target, attr, m});
  };
  // Sources are visited in item order, and the later stable sort preserves it. It matters for
  // overwriting operations, where the last modifier wins.
  for (std::size_t src = 0; src < items.size(); ++src) {
    const FitItem& item = items[src];
    for (const DogmaEffect* effect : tables.type_effect_defs(item.type_id)) {
      if (!effect_in_force(effect->category, item.state)) continue;
      for (const Modifier& m : effect->modifiers) {
        std::optional<std::int64_t> skill;
        // A skill of -1 means the source's own type: a skill item then modifies the items that
        // require that very skill.
        if (m.skill) skill = *m.skill == -1 ? item.type_id : *m.skill;
        const AppliedModifier applied{src, m.modifying_attr, m.operation};
        const std::string_view func = m.func, domain = m.domain;
        if (func == "ItemModifier") {
          if (domain == "itemID") {
            add(src, m.modified_attr, applied);
          } else if (domain == "shipID") {
            add(SHIP_ITEM, m.modified_attr, applied);
          } else if (domain == "charID") {
            add(PILOT_ITEM, m.modified_attr, applied);
          } else if (domain == "otherID") {
            // The kind must be tested first, since charge_of covers only indexes below fitted_end.
            // Index 0 is the pilot, so it can mean "no charge".
            if (item.kind == ItemKind::Module && charge_of[src] != 0) {
              add(charge_of[src], m.modified_attr, applied);
            } else if (item.kind == ItemKind::Charge) {
              add(item.module, m.modified_attr, applied);
            }
          }
        } else if (func == "LocationModifier") {
          if (domain != "shipID") continue;
          for (std::size_t t = first_module; t < fitted_end; ++t) add(t, m.modified_attr, applied);
        } else if (func == "LocationGroupModifier") {
          if (domain != "shipID" || !m.group) continue;
          for (std::size_t t = first_module; t < fitted_end; ++t) {
            const TypeGroup* g = tables.type_group(items[t].type_id);
            if (g != nullptr && g->group == *m.group) add(t, m.modified_attr, applied);
          }
        } else if (func == "LocationRequiredSkillModifier" || func == "OwnerRequiredSkillModifier") {
          const bool owner = func == "OwnerRequiredSkillModifier";
          // The owner form ignores the domain and also reaches drones; the location form needs
          // "shipID" and stays with modules and charges.
          if ((!owner && domain != "shipID") || !skill) continue;
          // Paired with item 0, the search key sorts before any real entry of the skill, so the
          // loop starts at its first item.
          auto it =
              std::lower_bound(requiring.begin(), requiring.end(), std::pair<std::int64_t, std::size_t>{*skill, 0});
          for (; it != requiring.end() && it->first == *skill; ++it) {
            if (owner || is_fitted(items[it->second].kind)) add(it->second, m.modified_attr, applied);
          }
        }
      }
    }
  }
  // Group the modifiers by target; a stable sort keeps each group in the order found.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.target != b.target ? a.target < b.target : a.attr < b.attr;
  });
  ctx.applied_.reserve(found.size());
  ctx.applied_at_.reserve(found.size());
  ctx.cache_.reserve(256);
  for (std::size_t i = 0; i < found.size(); ++i) {
    // A new range opens when target or attribute changes, and each modifier then pushes its end
    // forward: keys A, A, B give the ranges [0, 2) and [2, 3).
    if (i == 0 || found[i].target != found[i - 1].target || found[i].attr != found[i - 1].attr) {
      const auto at = static_cast<std::uint32_t>(i);
      ctx.applied_at_.at(found[i].target, found[i].attr) = FitContext::Range{at, at};
    }
    ctx.applied_.push_back(found[i].m);
    ctx.applied_at_.find(found[i].target, found[i].attr)->end = static_cast<std::uint32_t>(i + 1);
  }
  return ctx;
}

// The context is const here, yet the call writes cache_ and in_progress_, so two threads must not
// evaluate the same context at once. An index past the last item throws.
double attribute_value(const FitContext& ctx, std::size_t n, std::int64_t attr) {
  if (n >= ctx.items_.size()) throw std::out_of_range("attribute_value: no item " + std::to_string(n));
  const FitContext::Key key{n, attr};
  if (const double* cached = ctx.cache_.find(n, attr)) return *cached;
  const FitItem& item = ctx.items_[n];
  // A skill's level comes from the fit, not from its type, and no modifier touches it.
  if (attr == SKILL_LEVEL_ATTR && item.kind == ItemKind::Skill) return static_cast<double>(item.level);
  const DogmaTables& tables = *ctx.tables_;
  const DogmaAttr* info = tables.attr(attr);
  double base = 0.0;
  if (const double* own = tables.type_attr(item.type_id, attr)) {
    base = *own;
  } else if (info != nullptr) {
    base = info->default_value;
  }
  if (ctx.in_progress_.size() >= MAX_VALUE_DEPTH ||
      std::find(ctx.in_progress_.begin(), ctx.in_progress_.end(), key) != ctx.in_progress_.end()) {
    return base;
  }
  ctx.in_progress_.push_back(key);

  double v = base;
  if (const auto list = ctx.modifiers_on(n, attr); !list.empty()) {
    const bool stackable = info == nullptr || info->stackable;
    std::vector<double> raising, lowering;
    // Each operation works on the result of the ones before it: base 100 with 20 under operation 2
    // and 10 under operation 6 gives (100 + 20) * 1.1 = 132.
    for (std::int64_t op : OPERATION_ORDER) {
      bool any = false;
      double last = 0.0, sum = 0.0, plain = 1.0;
      raising.clear();
      lowering.clear();
      for (const AppliedModifier& m : list) {
        if (m.operation != op) continue;
        const double x = attribute_value(ctx, m.source, m.modifying_attr);
        any = true;
        last = x;
        sum += x;
        if (!multiplies(op)) continue;
        double f = x;
        // Operations 1 and 5 divide, and a divisor of 0 counts as no change. Operation 6 takes a
        // percentage, so 25 becomes 1.25.
        if (op == 1 || op == 5) f = x == 0.0 ? 1.0 : 1.0 / x;
        if (op == 6) f = 1.0 + x / 100.0;
        const TypeGroup* g = tables.type_group(ctx.items_[m.source].type_id);
        // A source whose type has no group is penalised too; an attribute missing from the tables
        // counts as stackable and has no penalty.
        const bool penalised = !stackable && (g == nullptr || !penalty_free_category(g->category));
        if (!penalised) {
          plain *= f;
        } else if (f > 1.0) {
          raising.push_back(f);
        } else {
          lowering.push_back(f);
        }
      }
      if (!any) continue;
      if (op == -1 || op == 7) {
        v = last;
      } else if (op == 2) {
        v += sum;
      } else if (op == 3) {
        v -= sum;
      } else {
        // The strongest factor must come first to get the full weight: 1.5 and 1.2 give 1.5 * (1 +
        // 0.2 * 0.869), about 1.76 instead of 1.8. Raising and lowering factors are weighted
        // separately, each from place 0.
        std::stable_sort(raising.begin(), raising.end(),
                         [](double a, double b) { return total_order_key(a) > total_order_key(b); });
        std::stable_sort(lowering.begin(), lowering.end(),
                         [](double a, double b) { return total_order_key(a) < total_order_key(b); });
        auto weighed = [](const std::vector<double>& factors) {
          double product = 1.0;
          for (std::size_t i = 0; i < factors.size(); ++i) product *= 1.0 + (factors[i] - 1.0) * stacking_weight(i);
          return product;
        };
        v = v * plain * weighed(raising) * weighed(lowering);
      }
    }
  }
  ctx.cache_.at(n, attr) = v;
  ctx.in_progress_.pop_back();
  return v;
}

// Looks only at the type's required skills, not at the trained level; an invalid item index
// throws.
bool requires_skill(const FitContext& ctx, std::size_t item, std::int64_t skill) {
  auto ids = ctx.tables().required_skill_ids(ctx.items().at(item).type_id);
  return std::find(ids.begin(), ids.end(), skill) != ids.end();
}

}  // namespace kestrin::domain
