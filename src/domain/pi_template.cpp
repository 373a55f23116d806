// The colony template text the game client reads from its templates folder, and the names and
// comments of the templates the plan makes.
#include "domain/pi_template.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <tuple>

#include "domain/text.hpp"

namespace kestrin::domain {

// The fixed five decimals are trimmed from the right: 1.57080 becomes 1.5708, and 3.00000 shrinks
// to "3." and gets one zero back as 3.0. Text without a point, such as "inf" or "nan", is returned
// untouched.
std::string template_coordinate(double value) {
  std::string s = fmt::format("{:.5f}", value);
  if (s.find('.') == std::string::npos) return s;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s += '0';
  return s;
}

std::string template_json_string(std::string_view text) {
  if (!is_valid_utf8(text)) return "\"\"";
  std::string out = "\"";
  for (char ch : text) {
    // Plain char may be signed, and then the bytes of a multi-byte UTF-8 character would be
    // negative and pass the test for control characters below. As unsigned values they are 0x80 or
    // more and are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u00{:02x}", c);
        else out += ch;
    }
  }
  out += '"';
  return out;
}

namespace {

// A place on the ring. The product is the extracted type for an extractor and the output for a
// factory. The recipe pointer refers into the caller's recipes map and is not owned. Ring entries
// are brace-initialised, so the field order matters.
struct Pin {
  std::uint32_t heads = 0;
  std::optional<std::int64_t> product;
  std::int64_t structure = 0;
  const PiRecipe* recipe = nullptr;  // factories only
};

// Both ends are 1-based pin numbers: the launchpad is 1 and ring entry k is k + 2.
struct Route {
  std::size_t from = 0;
  std::size_t to = 0;
  std::int64_t qty = 0;
  std::int64_t type = 0;
};

std::uint8_t tier_of(const SchematicTiers& tiers, std::int64_t schematic) {
  auto it = tiers.find(schematic);
  return it == tiers.end() ? std::uint8_t{1} : it->second;
}

}  // namespace

std::string colony_template_json(std::string_view comment, std::int64_t planet_type_id, std::uint64_t cc_level,
                                 const PinTypes& pins, const ChainPlan& plan,
                                 const std::map<std::int64_t, PiRecipe>& recipes,
                                 const SchematicTiers& schematic_tiers) {
  std::vector<Pin> ring;
  // Everything the colony extracts or makes, in the order it was added to the ring; a position in
  // this list decides how the factories of the next tiers are sorted.
  std::vector<std::int64_t> commodities;
  std::set<std::int64_t> raw;
  for (const auto& [type, heads] : plan.extractors) {
    ring.push_back({heads, type, pins.extractor_unit, nullptr});
    commodities.push_back(type);
    raw.insert(type);
  }

  // The set iterates in ascending order, so the outputs of lower tiers are already in commodities
  // when a higher tier looks up its inputs.
  std::set<std::uint8_t> tiers;
  for (const auto& f : plan.factories) tiers.insert(tier_of(schematic_tiers, f.first));
  for (auto tier : tiers) {
    struct Entry {
      std::size_t position;
      std::int64_t schematic;
      std::uint32_t count;
      const PiRecipe* recipe;
    };
    std::vector<Entry> entries;
    for (const auto& [schematic, count] : plan.factories) {
      if (tier_of(schematic_tiers, schematic) != tier) continue;
      auto r = recipes.find(schematic);
      if (r == recipes.end()) continue;
      // The earliest position among the recipe's inputs is kept. If none of them is extracted or
      // made here, the maximum remains and the factory sorts to the end of its tier.
      std::size_t position = SIZE_MAX;
      for (const auto& [input, qty] : r->second.inputs) {
        auto at = std::find(commodities.begin(), commodities.end(), input);
        if (at != commodities.end()) position = std::min(position, static_cast<std::size_t>(at - commodities.begin()));
      }
      entries.push_back({position, schematic, count, &r->second});
    }
    // Sorting happens before this tier's outputs join commodities, so positions refer to earlier
    // tiers. Equal positions are ordered by schematic id, which keeps the output the same from run
    // to run.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.position, a.schematic) < std::tie(b.position, b.schematic);
    });
    for (const auto& e : entries) {
      std::int64_t structure = pins.advanced;
      if (!schematic_tiers.contains(e.schematic) || tier == 1) structure = pins.basic;
      else if (tier == 4) structure = pins.high_tech.value_or(pins.advanced);
      // Each counted factory gets its own pin, but the output is listed once per schematic.
      for (std::uint32_t i = 0; i < e.count; ++i) ring.push_back({0, e.recipe->output_id, structure, e.recipe});
      commodities.push_back(e.recipe->output_id);
    }
  }

  std::vector<std::string> pin_texts;
  pin_texts.push_back(fmt::format(R"({{"H": 0, "La": 1.5708, "Lo": 3.0, "S": null, "T": {}}})", pins.launchpad));
  const double m = ring.empty() ? 1.0 : static_cast<double>(ring.size());
  for (std::size_t k = 0; k < ring.size(); ++k) {
    // Pins are spread evenly around the launchpad. With four pins, k = 0 lies at La 1.5708, Lo
    // 3.012 and k = 1 a quarter turn on at La 1.5828, Lo 3.0.
    const double angle = static_cast<double>(k) * 2.0 * std::numbers::pi / m;
    const auto& p = ring[k];
    pin_texts.push_back(fmt::format(R"({{"H": {}, "La": {}, "Lo": {}, "S": {}, "T": {}}})", p.heads,
                                    template_coordinate(std::sin(angle) * 0.012 + 1.5708),
                                    template_coordinate(std::cos(angle) * 0.012 + 3.0),
                                    p.product ? std::to_string(*p.product) : std::string("null"), p.structure));
  }

  // Links form a star: pins 2 and up each connect to pin 1, so n pins give n - 1 links.
  std::vector<std::string> links;
  for (std::size_t d = 2; d <= pin_texts.size(); ++d)
    links.push_back(fmt::format(R"({{"D": {}, "Lv": 0, "S": 1}})", d));

  std::vector<Route> routes;
  // Two factories with the same output would each try to feed every consumer of it. Remembering
  // pin and type keeps one supply route per input.
  std::set<std::pair<std::size_t, std::int64_t>> fed;
  auto feed = [&](std::size_t pin, std::int64_t type, std::int64_t qty) {
    if (fed.insert({pin, type}).second) routes.push_back({1, pin, qty, type});
  };
  for (std::size_t k = 0; k < ring.size(); ++k) {
    const PiRecipe* r = ring[k].recipe;
    if (!r) continue;
    const std::size_t f = k + 2;
    // Inputs taken from extractors are routed here, and inputs made by other factories when their
    // producer is visited below. An input with neither source gets no route.
    for (const auto& [type, qty] : r->inputs)
      if (raw.contains(type)) feed(f, type, qty);
    routes.push_back({f, 1, r->output_qty, r->output_id});
    // Consumers are supplied from pin 1, not from the producer directly, so goods pass through the
    // launchpad between tiers.
    for (std::size_t j = 0; j < ring.size(); ++j) {
      const PiRecipe* g = ring[j].recipe;
      if (!g) continue;
      for (const auto& [type, qty] : g->inputs)
        if (type == r->output_id) feed(j + 2, type, qty);
    }
  }
  std::vector<std::string> route_texts;
  for (const auto& r : routes)
    route_texts.push_back(fmt::format(R"({{"P": [{}, {}], "Q": {}, "T": {}}})", r.from, r.to, r.qty, r.type));

  // Doubled braces print as single ones. The comment is the one free text and must go through
  // template_json_string, which adds its quotes; the other parts are numbers or JSON already built
  // above.
  return fmt::format(R"({{"CmdCtrLv": {}, "Cmt": {}, "Diam": 6000.0, "L": [{}], "P": [{}], "Pln": {}, "R": [{}]}})",
                     cc_level, template_json_string(comment), fmt::join(links, ", "), fmt::join(pin_texts, ", "),
                     planet_type_id, fmt::join(route_texts, ", "));
}

std::string template_name(std::string_view planet_name, std::string_view planet_type, std::string_view product,
                          std::uint64_t cc_level) {
  // "Alpha IV" with Barren, Water and level 4 gives "Alpha Barren - Water (CC4)". A name without a
  // blank is used whole.
  auto blank = planet_name.rfind(' ');
  std::string_view base = blank == std::string_view::npos ? planet_name : planet_name.substr(0, blank);
  return fmt::format("{} {} - {} (CC{})", base, planet_type, product, cc_level);
}

std::string heads_text(const std::vector<std::pair<std::int64_t, std::uint32_t>>& extractors) {
  std::vector<std::uint32_t> heads;
  for (const auto& e : extractors) heads.push_back(e.second);
  return fmt::format("{}", fmt::join(heads, "+"));
}

// Repeated suffixes are stripped in a loop, so "X (CC4) (CC4)" with heads 6+5 becomes "X (CC4, 6+5
// heads)". A suffix of a different level is left in the name.
std::string template_comment(std::string_view name, std::uint64_t cc_level, std::string_view heads) {
  const std::string tail = fmt::format(" (CC{})", cc_level);
  while (name.ends_with(tail)) name.remove_suffix(tail.size());
  return fmt::format("{} (CC{}, {} heads)", name, cc_level, heads);
}

}  // namespace kestrin::domain
