/*
 * Makes repeatable synthetic benchmark data of two kinds: an archive of JSON-lines members, and a
 * universe database filled with types, attributes and effects. For the archive, an SdeGen first
 * settles the counts, the known systems and the gate links; the member functions then take their
 * ids from it and return their whole text as one string. For the database, a DogmaWriter inserts
 * its rows inside one transaction. Both ensure functions work in a forked child, write beside the
 * target and rename at the end, and they take a target that already exists as complete.
 */
#include "sde_gen.hpp"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

#include "core/sde/sde_schema.hpp"
#include "fixtures/sde_archive.hpp"

// A JSON float: written in the shortest form, with ".0" on whole values as the archive does.
struct Real {
  // A type of its own, so that the formatter below applies to chosen values and plain doubles keep
  // fmt's usual form. The conversion operator lets a Real be compared and calculated with like a
  // double.
  double v;
  operator double() const { return v; }
};

// Inherits the parsing of the format spec from the double formatter and replaces the output step.
// The spec itself has no effect on the text, since format() writes the value with a plain "{}".
template <>
struct fmt::formatter<Real> : fmt::formatter<double> {
  template <class Ctx>
  auto format(Real r, Ctx& ctx) const {
    auto text = fmt::format("{}", r.v);
    // A text with none of these characters is a whole number: 3 becomes 3.0, while 0.25 and 1e+17
    // stay as they are. The n keeps "inf" and "nan" from getting a suffix.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return fmt::format_to(ctx.out(), "{}", text);
  }
};

namespace kestrin::bench {
namespace {

// A small deterministic generator, seeded per member by its name.
class Rng {
 public:
  // Folds the seed text into one 64-bit number by xor and multiply, so the order of the letters
  // counts as well as the letters. With a seed for each member, a draw added to one member leaves
  // the numbers of the others alone.
  explicit Rng(std::string_view seed) {
    std::uint64_t h = 1469598103934665603ULL;
    for (char c : seed) h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ULL;
    e_.seed(h);
  }
  std::uint64_t next() { return e_(); }
  // Gives 0 to n - 1 and uses up one draw. n must be above zero, as it is the divisor of the
  // remainder; callers that pass a count therefore need that count to be at least one.
  int below(int n) { return static_cast<int>(e_() % static_cast<std::uint64_t>(n)); }
  // The shift keeps the top 53 bits, as many as a double holds exactly, and the factor is 2 to the
  // power of -53. The result runs from 0 up to, but not including, 1.
  double unit() { return static_cast<double>(e_() >> 11) * 0x1.0p-53; }
  Real range(double lo, double hi) { return Real{lo + (hi - lo) * unit()}; }
  // As unit() stays below 1, a p of 1 is true on every draw and a p of 0 on none. It uses up one
  // draw whatever the answer, so changing p alone does not shift later numbers unless the caller
  // branches on the result.
  bool chance(double p) { return unit() < p; }

 private:
  std::mt19937_64 e_;
};

// The entries must begin with a lower-case ASCII letter, because word() raises the first letter by
// plain character arithmetic.
constexpr std::array<const char*, 24> SYLLABLES = {"ka",  "ven", "tor", "ii", "rash", "ul", "mo", "de",
                                                   "xi",  "sa",  "lo",  "ne", "thar", "qu", "ri", "an",
                                                   "bel", "zo",  "ok",  "is", "fen",  "ga", "hu", "yr"};

std::string word(Rng& r, int min_syl = 2, int max_syl = 4) {
  std::string w;
  // Both bounds are included: with 2 and 4, below(3) adds 0, 1 or 2 syllables. min_syl must be at
  // least 1, otherwise w could be empty and would have no first letter to raise below.
  int n = min_syl + r.below(max_syl - min_syl + 1);
  for (int i = 0; i < n; ++i) w += SYLLABLES[static_cast<std::size_t>(r.below(static_cast<int>(SYLLABLES.size())))];
  w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

std::string sentence(Rng& r, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s += ' ';
    std::string w = word(r, 1, 3);
    // word() returns a capital first letter, which is right for the opening word; the later ones
    // are lowered again.
    if (i) w[0] = static_cast<char>(w[0] - 'A' + 'a');
    s += w;
  }
  s += '.';
  return s;
}

using Out = std::string;

// Appends to the string in place, so a member of many lines grows in one buffer. The text goes
// through fmt, where a literal JSON brace has to be doubled: {{ comes out as {. Values are
// inserted without JSON escaping, so strings passed here must hold no quote, backslash or control
// character.
template <class... A>
void put(Out& o, fmt::format_string<A...> f, A&&... a) {
  fmt::format_to(std::back_inserter(o), f, std::forward<A>(a)...);
}

// A language object as the archive gives names: eight languages, English among them.
void names(Out& o, std::string_view en) {
  // The single argument is used by its index in all eight entries. The raw strings carry a j
  // delimiter because the text itself contains a closing parenthesis followed by a quote, which
  // would end a plain raw string.
  put(o,
      R"j({{"de":"{0} (DE)","en":"{0}","es":"{0} (ES)","fr":"{0} (FR)","ja":"{0} (ジャ)","ko":"{0} (코)",)j"
      R"j("ru":"{0} (РУ)","zh":"{0} (中)"}})j",
      en);
}

// Draws each coordinate between -scale and scale. range() returns a Real, so the coordinates come
// out as JSON floats even when a value happens to be whole.
void position(Out& o, Rng& r, double scale) {
  put(o, R"({{"x":{},"y":{},"z":{}}})", r.range(-scale, scale), r.range(-scale, scale), r.range(-scale, scale));
}

// ---- star map ------------------------------------------------------------------------------

std::string map_regions(const SdeGen& g) {
  // Seeded with the member's own name, as in the other functions that draw. Nothing here changes
  // the SdeGen, so the text depends on the counts and not on which members were made before.
  Rng r("mapRegions");
  Out o;
  const auto& c = g.counts();
  for (int i = 0; i < c.regions; ++i) {
    put(o, R"({{"_key":{},"constellationIDs":[)", g.region_id(i));
    bool first = true;
    for (int k = 0; k < c.constellations; ++k) {
      // The members of a region are found by asking every constellation for its region, the same
      // function that gives regionID in map_constellations. Both sides of the relation therefore
      // agree without a stored table.
      if (g.region_of_constellation(k) != i) continue;
      put(o, "{}{}", first ? "" : ",", g.constellation_id(k));
      first = false;
    }
    put(o, R"(],"description":)");
    names(o, sentence(r, 30));
    put(o, R"(,"factionID":{},"name":)", g.faction_id(r.below(c.factions)));
    names(o, word(r) + (g.wormhole_region(i) ? "-R" : ""));
    put(o, R"(,"nebulaID":{},"position":)", 11800 + i);
    position(o, r, 1e17);
    // The class cycles through 1 to 6 by region index: index 7 gives 1 + 7 % 6 = 2. The key is
    // left out for known regions, so readers meet records both with and without it.
    if (g.wormhole_region(i)) put(o, R"(,"wormholeClassID":{})", 1 + i % 6);
    o += "}\n";
  }
  return o;
}

std::string map_constellations(const SdeGen& g) {
  Rng r("mapConstellations");
  Out o;
  const auto& c = g.counts();
  for (int k = 0; k < c.constellations; ++k) {
    int region = g.region_of_constellation(k);
    put(o, R"({{"_key":{},"factionID":{},"name":)", g.constellation_id(k), g.faction_id(r.below(c.factions)));
    names(o, word(r));
    put(o, R"(,"position":)");
    position(o, r, 1e17);
    put(o, R"(,"radius":{},"regionID":{},"solarSystemIDs":[)", r.range(1e15, 1e16), g.region_id(region));
    bool first = true;
    for (int s = 0; s < c.systems; ++s) {
      // The same scheme as for regions: the list comes from constellation_of_system(), which also
      // supplies constellationID in the systems member. The cost is constellations times systems,
      // paid once per generated archive.
      if (g.constellation_of_system(s) != k) continue;
      put(o, "{}{}", first ? "" : ",", g.system_id(s));
      first = false;
    }
    o += ']';
    // Some wormhole constellations carry their own class, overriding the region's.
    if (g.wormhole_region(region) && k % 5 == 0) put(o, R"(,"wormholeClassID":{})", 1 + k % 6);
    o += "}\n";
  }
  return o;
}

std::string map_solar_systems(const SdeGen& g) {
  Rng r("mapSolarSystems");
  Out o;
  const auto& c = g.counts();
  for (int s = 0; s < c.systems; ++s) {
    int k = g.constellation_of_system(s);
    int region = g.region_of_constellation(k);
    bool wormhole = g.wormhole_region(region);
    // A wormhole system is fixed at -1.0 and uses up no draw. The others get a status between -1
    // and 1 rounded to six decimals: 0.12345678 becomes 0.123457.
    Real sec{wormhole ? -1.0 : std::round(r.range(-1.0, 1.0) * 1e6) / 1e6};
    put(o, R"({{"_key":{},"border":{},"constellationID":{},"hub":{},"international":false,"luminosity":{},"name":)",
        g.system_id(s), r.chance(0.2) ? "true" : "false", g.constellation_id(k), r.chance(0.1) ? "true" : "false",
        r.range(0.01, 2.0));
    // The system index is padded to six digits, so index 5432 is named J005432 and wormhole names
    // cannot repeat until the index repeats. Known systems get a random word, and two of them may
    // share one.
    names(o, wormhole ? fmt::format("J{:06}", s) : word(r));
    put(o, R"(,"position":)");
    position(o, r, 1e17);
    // The security class follows the status: B from 0.45 up, C above zero, E for zero and below. A
    // wormhole system at -1.0 is therefore an E.
    put(o,
        R"(,"position2D":{{"x":{},"y":{}}},"radius":{},"regionID":{},"securityClass":"{}",)"
        R"("securityStatus":{},"starID":{})",
        r.range(-1e17, 1e17), r.range(-1e17, 1e17), r.range(1e12, 1e13), g.region_id(region),
        sec >= 0.45 ? "B"
        : sec > 0.0 ? "C"
                    : "E",
        sec, 40000000 + s);
    // One wormhole system index in seven carries a class of its own, beside those given on regions
    // and constellations, so all three levels occur in the data.
    if (wormhole && s % 7 == 0) put(o, R"(,"wormholeClassID":{})", 1 + s % 6);
    o += "}\n";
  }
  return o;
}

// Writes two gates for each link, one at either end, each naming the other as its destination. For
// a first link between systems 3 and 4, gate 50000001 stands in 3 and leads to 50000002 in 4, and
// that one leads back.
std::string map_stargates(const SdeGen& g) {
  Rng r("mapStargates");
  Out o;
  std::int64_t gate = 50000001;
  for (const auto& [a, b] : g.links()) {
    for (int dir = 0; dir < 2; ++dir) {
      int from = dir == 0 ? a : b;
      int to = dir == 0 ? b : a;
      // In the first pass the key is gate and the destination gate + 1; in the second the two
      // change places. Keep both expressions in step, or a gate's partner would not point back at
      // it.
      put(o, R"({{"_key":{},"destination":{{"solarSystemID":{},"stargateID":{}}},"position":)", gate + dir,
          g.system_id(to), dir == 0 ? gate + 1 : gate);
      position(o, r, 1e12);
      put(o,
          R"(,"solarSystemID":{},"typeID":{}}})"
          "\n",
          g.system_id(from), 16 + r.below(4));
    }
    // Steps over both ids of the pair just written, so that the next link starts on an unused one.
    gate += 2;
  }
  return o;
}

std::string map_planets(const SdeGen& g) {
  Rng r("mapPlanets");
  Out o;
  const auto& c = g.counts();
  int last_system = -1;
  int index = 0;
  for (int p = 0; p < c.planets; ++p) {
    // Spreads the planets evenly over the systems in rising order, with a 64-bit product so that
    // large counts do not overflow. With 8 planets and 4 systems, planets 0 and 1 go to system 0,
    // 2 and 3 to system 1, and so on.
    int s = static_cast<int>(static_cast<std::int64_t>(p) * c.systems / c.planets);
    // The count restarts at 1 when the system changes. This works because s never falls, which
    // puts the planets of one system next to each other.
    index = s == last_system ? index + 1 : 1;
    last_system = s;
    put(o,
        R"({{"_key":{},"attributes":{{"heightMap1":{},"heightMap2":{},"population":{},"shaderPreset":{}}},)"
        R"("celestialIndex":{},"orbitID":{},"position":)",
        40000002 + 2LL * p, 3800 + r.below(100), 3800 + r.below(100), r.chance(0.1) ? "true" : "false",
        4000000 + r.below(1000), index, 40000001 + s);
    position(o, r, 1e12);
    put(o,
        R"(,"radius":{},"solarSystemID":{},"statistics":{{"density":{},"eccentricity":{},"escapeVelocity":{},)"
        R"("locked":{},"massDust":{},"massGas":{},"orbitPeriod":{},"orbitRadius":{},"pressure":{},)"
        R"("rotationRate":{},"spectralClass":"0.0","surfaceGravity":{},"temperature":{}}},"typeID":{}}})"
        "\n",
        r.range(1e6, 7e7), g.system_id(s), r.range(1000, 9000), r.unit(), r.range(1000, 60000),
        r.chance(0.2) ? "true" : "false", r.range(1e22, 1e26), r.range(0, 1e20), r.range(1e6, 1e9), r.range(1e10, 1e13),
        r.range(0, 1e7), r.range(0, 1e-4), r.range(1, 30), r.range(40, 900),
        std::array<int, 8>{11, 12, 13, 2014, 2015, 2016, 2017, 2063}[static_cast<std::size_t>(r.below(8))]);
  }
  return o;
}

// ---- types and dogma -----------------------------------------------------------------------

constexpr int WORMHOLE_GROUP_INDEX = 987;  // group_id(987) == 988

// The letter cycles by 26 and the number runs from 100 to 999. For i = 30 the letter is E and 30 *
// 7 % 900 = 210 gives 310, so the code is E310. As 7 shares no factor with 900, codes first repeat
// after 11700 indices.
std::string wormhole_code(int i) { return fmt::format("{}{:03}", static_cast<char>('A' + i % 26), 100 + i * 7 % 900); }

std::string types(const SdeGen& g) {
  Rng r("types");
  Out o;
  const auto& c = g.counts();
  for (int i = 0; i < c.types; ++i) {
    bool wormhole = g.wormhole_type(i);
    int group = wormhole ? WORMHOLE_GROUP_INDEX : r.below(c.groups);
    // A random draw that lands on the wormhole group is moved to group 0, so that group holds
    // wormhole types and nothing else. The group count must be above 987, or groups() writes no
    // row for it.
    if (!wormhole && group == WORMHOLE_GROUP_INDEX) group = 0;
    bool published = wormhole ? r.chance(0.5) : r.chance(0.7);
    put(o, R"({{"_key":{},"basePrice":{},"capacity":{},"description":)", g.type_id(i), r.range(0, 1e9),
        r.range(0, 1000));
    names(o, sentence(r, 12 + r.below(20)));
    put(o, R"(,"graphicID":{},"groupID":{},"iconID":{},)", r.below(25000), g.group_id(group), r.below(25000));
    // The market group is for published types that are not wormholes. The && chain stops early, so
    // an unpublished type does not use up the draw.
    if (published && !wormhole && r.chance(0.6)) put(o, R"("marketGroupID":{},)", 2 + r.below(2500));
    if (r.chance(0.15)) put(o, R"("metaGroupID":{},)", 1 + r.below(14));
    put(o, R"("mass":{},"name":)", r.range(0, 1e8));
    names(o, wormhole ? "Wormhole " + wormhole_code(i) : word(r) + " " + word(r, 1, 3));
    // The race is one of the single bits 1, 2, 4 and 8. About one type in twenty gets a volume of
    // exactly zero, which gives readers that edge case too.
    put(o,
        R"(,"portionSize":{},"published":{},"raceID":{},"soundID":{},"volume":{}}})"
        "\n",
        r.chance(0.1) ? 100 : 1, published ? "true" : "false", 1 << r.below(4), r.below(30000),
        r.chance(0.05) ? Real{0.0} : r.range(0.01, 5e5));
  }
  return o;
}

std::string type_dogma(const SdeGen& g) {
  Rng r("typeDogma");
  Out o;
  const auto& c = g.counts();
  // Most wormhole types have a record (the first few are left without one); then the others.
  for (int i = 0; i < c.type_dogma && i < c.types; ++i) {
    // Wormhole types whose index ends in 9 (9, 19, 29 and so on) get no record at all. The import
    // thus also meets wormhole types without attributes.
    if (g.wormhole_type(i) && i % 10 == 9) continue;
    put(o, R"({{"_key":{},"dogmaAttributes":[)", g.type_id(i));
    if (g.wormhole_type(i)) {
      // The values follow from the index and use no draws. For i = 8 they are 3.0, 1920.0, 1.3e9,
      // 0.0 and 1e8, then a constant 0.0.
      put(o,
          R"({{"attributeID":1381,"value":{}}},{{"attributeID":1382,"value":{}}},{{"attributeID":1383,"value":{}}},)"
          R"({{"attributeID":1384,"value":{}}},{{"attributeID":1385,"value":{}}},{{"attributeID":1457,"value":0.0}})",
          Real{1.0 + i % 6}, Real{960.0 + 480 * (i % 3)}, Real{5e8 + 1e8 * (i % 20)}, Real{0.0},
          Real{2e7 + 1e7 * (i % 10)});
    } else {
      // Between 4 and 33 attributes, drawn with replacement, so one attribute id can come twice in
      // a record. About half the values are whole numbers, which still go out as floats because
      // they are wrapped in Real.
      int n = 4 + r.below(30);
      for (int k = 0; k < n; ++k) {
        put(o, R"({}{{"attributeID":{},"value":{}}})", k ? "," : "", g.attribute_id(r.below(c.dogma_attributes)),
            r.chance(0.5) ? Real{static_cast<double>(r.below(1000))} : r.range(0, 1e5));
      }
    }
    o += R"(],"dogmaEffects":[)";
    // Zero to five effects; with zero the list is empty. The first effect in the list is the
    // default one, so a record has at most one default entry.
    int e = r.below(6);
    for (int k = 0; k < e; ++k) {
      put(o, R"({}{{"effectID":{},"isDefault":{}}})", k ? "," : "", g.effect_id(r.below(c.dogma_effects)),
          k == 0 ? "true" : "false");
    }
    o += "]}\n";
  }
  return o;
}

std::string categories(const SdeGen& g) {
  Rng r("categories");
  Out o;
  for (int i = 0; i < g.counts().categories; ++i) {
    put(o, R"({{"_key":{},"iconID":{},"name":)", g.category_id(i), r.below(5000));
    names(o, word(r));
    put(o,
        R"(,"published":{}}})"
        "\n",
        r.chance(0.8) ? "true" : "false");
  }
  return o;
}

std::string groups(const SdeGen& g) {
  Rng r("groups");
  Out o;
  for (int i = 0; i < g.counts().groups; ++i) {
    // The wormhole group is pinned to the category with index 2. Other groups may draw the same
    // category, so the category alone does not tell wormholes apart.
    int category = i == WORMHOLE_GROUP_INDEX ? 2 : r.below(g.counts().categories);
    put(o,
        R"({{"_key":{},"anchorable":false,"anchored":false,"categoryID":{},"fittableNonSingleton":false,)"
        R"("iconID":{},"name":)",
        g.group_id(i), g.category_id(category), r.below(5000));
    names(o, i == WORMHOLE_GROUP_INDEX ? std::string("Wormhole") : word(r));
    put(o,
        R"(,"published":{},"useBasePrice":false}})"
        "\n",
        r.chance(0.8) ? "true" : "false");
  }
  return o;
}

std::string dogma_attributes(const SdeGen& g) {
  Rng r("dogmaAttributes");
  Out o;
  for (int i = 0; i < g.counts().dogma_attributes; ++i) {
    put(o,
        R"({{"_key":{},"attributeCategoryID":{},"dataType":{},"defaultValue":{},"description":"{}",)"
        R"("displayName":)",
        g.attribute_id(i), 1 + r.below(40), r.below(12), r.chance(0.6) ? Real{0.0} : r.range(0, 100), sentence(r, 8));
    names(o, word(r));
    // The index at the end makes the name unique, as word() gives letters without digits: the same
    // word at indices 4 and 17 still ends in 4 and 17.
    put(o,
        R"(,"displayWhenZero":false,"highIsGood":{},"name":"{}{}","published":{},"stackable":{},"unitID":{}}})"
        "\n",
        r.chance(0.7) ? "true" : "false", word(r), i, r.chance(0.5) ? "true" : "false",
        r.chance(0.8) ? "true" : "false", 1 + r.below(140));
  }
  return o;
}

std::string dogma_effects(const SdeGen& g) {
  Rng r("dogmaEffects");
  Out o;
  const auto& c = g.counts();
  for (int i = 0; i < c.dogma_effects; ++i) {
    put(o,
        R"({{"_key":{},"disallowAutoRepeat":false,"dischargeAttributeID":{},"durationAttributeID":{},)"
        R"("effectCategoryID":{},"electronicChance":false,"guid":"effects.{}","isAssistance":false,)"
        R"("isOffensive":{},"isWarpSafe":false,"modifierInfo":[)",
        g.effect_id(i), g.attribute_id(r.below(c.dogma_attributes)), g.attribute_id(r.below(c.dogma_attributes)),
        r.below(8), word(r), r.chance(0.1) ? "true" : "false");
    // Zero to three modifiers, each pointing at two attributes drawn from the same id range that
    // dogma_attributes() writes.
    int n = r.below(4);
    for (int k = 0; k < n; ++k) {
      put(o,
          R"({}{{"domain":"shipID","func":"ItemModifier","modifiedAttributeID":{},"modifyingAttributeID":{},)"
          R"("operation":{}}})",
          k ? "," : "", g.attribute_id(r.below(c.dogma_attributes)), g.attribute_id(r.below(c.dogma_attributes)),
          r.below(8));
    }
    put(o,
        R"(],"name":"{}{}","propulsionChance":false,"published":false,"rangeChance":false}})"
        "\n",
        word(r), i);
  }
  return o;
}

std::string type_materials(const SdeGen& g) {
  Rng r("typeMaterials");
  Out o;
  const auto& c = g.counts();
  // Materials go to the last types, counting down: with 1000 types the first record is for index
  // 999. The second bound keeps that index from going below zero.
  for (int i = 0; i < c.type_materials && i < c.types; ++i) {
    put(o, R"({{"_key":{},"materials":[)", g.type_id(c.types - 1 - i));
    int n = 1 + r.below(6);
    for (int k = 0; k < n; ++k) {
      put(o, R"({}{{"materialTypeID":{},"quantity":{}}})", k ? "," : "", 34 + r.below(8), 1 + r.below(5000));
    }
    o += "]}\n";
  }
  return o;
}

std::string blueprints(const SdeGen& g) {
  Rng r("blueprints");
  Out o;
  const auto& c = g.counts();
  // Both lambdas capture r by reference and move the member's generator on with each call. They
  // return the bare key and list without outer braces, so the caller places them among the other
  // keys of an activity.
  auto materials = [&](int n) {
    std::string m = R"("materials":[)";
    for (int k = 0; k < n; ++k) {
      fmt::format_to(std::back_inserter(m), R"({}{{"quantity":{},"typeID":{}}})", k ? "," : "", 1 + r.below(10000),
                     g.type_id(r.below(c.types)));
    }
    return m + "]";
  };
  auto skills = [&](int n) {
    std::string m = R"("skills":[)";
    for (int k = 0; k < n; ++k) {
      fmt::format_to(std::back_inserter(m), R"({}{{"level":{},"typeID":{}}})", k ? "," : "", 1 + r.below(5),
                     3300 + r.below(400));
    }
    return m + "]";
  };
  for (int i = 0; i < c.blueprints; ++i) {
    // Blueprints take the last types, counting down, the same end that type_materials() uses.
    // There must be no more blueprints than types, or the index would turn negative.
    std::int64_t bp = g.type_id(c.types - 1 - i);
    put(o, R"({{"_key":{},"activities":{{"copying":{{"time":{}}},)", bp, 60 * r.below(10000));
    // About one blueprint in five can be invented from. Its product index is taken from the last
    // c.blueprints types, so the product is itself a blueprint.
    if (r.chance(0.2)) {
      put(o, R"("invention":{{{},"products":[{{"probability":{},"quantity":{},"typeID":{}}}],{},"time":{}}},)",
          materials(2), r.range(0.1, 0.5), 1 + r.below(10), g.type_id(c.types - 1 - r.below(c.blueprints)), skills(3),
          60 * r.below(2000));
    }
    put(o,
        R"("manufacturing":{{{},"products":[{{"quantity":{},"typeID":{}}}],{},"time":{}}},)"
        R"("research_material":{{"time":{}}},"research_time":{{"time":{}}}}},"blueprintTypeID":{},)"
        R"("maxProductionLimit":{}}})"
        "\n",
        materials(1 + r.below(10)), 1 + r.below(100), g.type_id(r.below(c.types)), skills(1 + r.below(3)),
        60 * r.below(5000), 60 * r.below(5000), 60 * r.below(5000), bp, 1 + r.below(1000));
  }
  return o;
}

// ---- NPCs and stations ---------------------------------------------------------------------

constexpr std::array<const char*, 13> AGENT_TYPES = {"NonAgent",
                                                     "BasicAgent",
                                                     "TutorialAgent",
                                                     "ResearchAgent",
                                                     "CONCORDAgent",
                                                     "GenericStorylineMissionAgent",
                                                     "StorylineMissionAgent",
                                                     "EventMissionAgent",
                                                     "FactionalWarfareAgent",
                                                     "EpicArcAgent",
                                                     "AuraAgent",
                                                     "CareerAgent",
                                                     "HeraldryAgent"};

// Named after the factions with the lowest indices; factions() makes up a word for any index past
// the end of the list.
constexpr std::array<const char*, 10> FACTION_NAMES = {"Caldari State",       "Minmatar Republic", "Amarr Empire",
                                                       "Gallente Federation", "Guristas",          "Serpentis",
                                                       "Angel Cartel",        "Blood Raiders",     "Sansha's Nation",
                                                       "CONCORD Assembly"};

std::string station_operations(const SdeGen& g) {
  Rng r("stationOperations");
  Out o;
  for (int i = 0; i < g.counts().station_operations; ++i) {
    // The keys start at 1 and have no gaps. npc_stations() relies on that when it draws
    // operationID from 1 to the operation count.
    put(o, R"({{"_key":{},"activityID":{},"border":0.0,"corridor":0.0,"description":)", 1 + i, 1 + r.below(8));
    names(o, sentence(r, 10));
    put(o, R"(,"fringe":0.0,"hub":0.0,"manufacturingFactor":1.0,"operationName":)");
    names(o, word(r) + " Station");
    put(o, R"(,"ratio":0.0,"researchFactor":1.0,"services":[)");
    int n = 3 + r.below(10);
    for (int k = 0; k < n; ++k) put(o, "{}{}", k ? "," : "", 5 + r.below(25));
    o += "]}\n";
  }
  return o;
}

std::string npc_stations(const SdeGen& g) {
  Rng r("npcStations");
  Out o;
  const auto& c = g.counts();
  for (int i = 0; i < c.npc_stations; ++i) {
    put(o,
        R"({{"_key":{},"celestialIndex":{},"operationID":{},"orbitID":{},"orbitIndex":{},"ownerID":{},)"
        R"("position":)",
        g.station_id(i), 1 + r.below(12), 1 + r.below(c.station_operations), 40000001 + r.below(100000), r.below(20),
        g.corporation_id(r.below(c.npc_corporations)));
    position(o, r, 1e12);
    // Stations are placed in known systems, those before the first wormhole system. There has to
    // be at least one, because the count is the divisor in below().
    put(o,
        R"(,"reprocessingEfficiency":0.5,"reprocessingHangarFlag":4,"reprocessingStationsTake":0.05,)"
        R"("solarSystemID":{},"typeID":{},"useOperationName":true}})"
        "\n",
        g.system_id(r.below(g.known_systems())), 1500 + r.below(100));
  }
  return o;
}

std::string agent_types(const SdeGen&) {
  Out o;
  // Makes no draws: the key is the position in AGENT_TYPES plus one, so NonAgent is 1 and
  // HeraldryAgent 13. npc_characters() draws agentTypeID over the same range, which keeps the two
  // in step when the list grows.
  for (std::size_t i = 0; i < AGENT_TYPES.size(); ++i)
    put(o,
        R"({{"_key":{},"name":"{}"}})"
        "\n",
        1 + i, AGENT_TYPES[i]);
  return o;
}

std::string npc_corporation_divisions(const SdeGen&) {
  Rng r("npcCorporationDivisions");
  Out o;
  // The 30 divisions have keys 10 to 39. npc_characters() repeats both numbers when it draws a
  // divisionID, so a change here needs the same change there.
  for (int i = 0; i < 30; ++i) {
    std::string internal = word(r);
    put(o, R"({{"_key":{},"description":"{}","internalName":"{}","leaderTypeName":)", 10 + i, sentence(r, 6), internal);
    names(o, "Chief " + internal);
    put(o, R"(,"name":)");
    names(o, internal);
    o += "}\n";
  }
  return o;
}

std::string factions(const SdeGen& g) {
  Rng r("factions");
  Out o;
  for (int i = 0; i < g.counts().factions; ++i) {
    // Past the named list the conditional draws a word, so the first ten factions use up no draw
    // for their name. The corporation is the one with the same index, which assumes at least as
    // many corporations as factions.
    std::string name =
        i < static_cast<int>(FACTION_NAMES.size()) ? FACTION_NAMES[static_cast<std::size_t>(i)] : word(r);
    put(o, R"({{"_key":{},"corporationID":{},"description":)", g.faction_id(i), g.corporation_id(i));
    names(o, sentence(r, 40));
    put(o, R"(,"iconID":{},"memberRaces":[{}],"name":)", r.below(5000), 1 + r.below(8));
    names(o, name);
    put(o, R"(,"shortDescription":)");
    names(o, sentence(r, 8));
    put(o,
        R"(,"sizeFactor":{},"solarSystemID":{},"uniqueName":true}})"
        "\n",
        r.range(1, 5), g.system_id(r.below(g.known_systems())));
  }
  return o;
}

std::string npc_corporations(const SdeGen& g) {
  Rng r("npcCorporations");
  Out o;
  const auto& c = g.counts();
  for (int i = 0; i < c.npc_corporations; ++i) {
    put(o, R"({{"_key":{},"ceoID":{},"deleted":false,"description":)", g.corporation_id(i), 3000000 + r.below(10000));
    names(o, sentence(r, 30));
    put(o,
        R"(,"extent":"N","factionID":{},"hasPlayerPersonnelManager":false,"initialPrice":0,"memberLimit":-1,)"
        R"("minSecurity":0.0,"name":)",
        g.faction_id(r.below(c.factions)));
    names(o, word(r) + " Corporation");
    put(o,
        R"(,"sendCharTerminationMessage":true,"shares":1000000,"size":"T","stationID":{},"taxRate":0.1,)"
        R"("tickerName":"{}","uniqueName":true}})"
        "\n",
        g.station_id(r.below(c.npc_stations)), word(r, 1, 2));
  }
  return o;
}

std::string npc_characters(const SdeGen& g) {
  Rng r("npcCharacters");
  Out o;
  const auto& c = g.counts();
  for (int i = 0; i < c.npc_characters; ++i) {
    put(o, R"({{"_key":{},)", 3008416 + i);
    // Roughly six characters in ten get an agent object; for the rest the key is missing
    // altogether and not written as null.
    if (r.chance(0.6)) {
      put(o, R"("agent":{{"agentTypeID":{},"divisionID":{},"isLocator":{},"level":{}}},)",
          1 + r.below(static_cast<int>(AGENT_TYPES.size())), 10 + r.below(30), r.chance(0.2) ? "true" : "false",
          1 + r.below(5));
    }
    // About 95 in 100 have a station as their location. The rest get a number counted up from
    // 30000001 by a draw below the system count, so a reader cannot take every locationID for a
    // station.
    put(o,
        R"("bloodlineID":{},"ceo":false,"corporationID":{},"gender":{},"locationID":{},"name":{{"en":"{} {}"}},)"
        R"("raceID":{},"startDate":"2003-05-06T00:00:00","uniqueName":true}})"
        "\n",
        1 + r.below(14), g.corporation_id(r.below(c.npc_corporations)), r.chance(0.5) ? "true" : "false",
        r.chance(0.95) ? g.station_id(r.below(c.npc_stations)) : 30000001 + r.below(c.systems), word(r), word(r),
        1 << r.below(4));
  }
  return o;
}

std::string planet_schematics(const SdeGen& g) {
  Rng r("planetSchematics");
  Out o;
  for (int i = 0; i < g.counts().planet_schematics; ++i) {
    put(o, R"({{"_key":{},"cycleTime":{},"name":)", 65 + i, 1800 * (1 + r.below(4)));
    names(o, word(r));
    put(o, R"(,"pins":[{},{}],"types":[)", 2469 + r.below(10), 2470 + r.below(10));
    int inputs = 1 + r.below(3);
    // One to three inputs, each ending in a comma. That is valid because the output entry below
    // always follows and closes the list.
    for (int k = 0; k < inputs; ++k) {
      put(o, R"({{"_key":{},"isInput":true,"quantity":{}}},)", 2073 + r.below(300), 10 * (1 + r.below(40)));
    }
    put(o,
        R"({{"_key":{},"isInput":false,"quantity":{}}}]}})"
        "\n",
        2300 + i, 1 + r.below(20));
  }
  return o;
}

}  // namespace

// Settles what the member functions read later: how many systems are known space, and which pairs
// of them are linked. Both come from the counts and a generator with a fixed seed, so two objects
// with equal counts hold the same links.
SdeGen::SdeGen(SdeGenCounts counts) : counts_(counts) {
  // Known space: each system linked to the next one in its region (a chain), then extra
  // links between random known systems until the pair count is reached.
  // Known space ends at the first system whose region is wormhole space.
  while (known_ < counts_.systems && !wormhole_region(region_of_constellation(constellation_of_system(known_)))) {
    ++known_;
  }
  Rng r("links");
  std::set<std::pair<int, int>> pairs;
  int known = known_systems();
  // Neighbours are linked inside a region, and across a region border when the index divides by 3.
  // If a region ends at system 6 it is joined to the next one, but one that ends at 7 is left to
  // the random links. The chain stops early once the wanted number of pairs is reached.
  for (int s = 0; s + 1 < known && static_cast<int>(pairs.size()) < counts_.gate_pairs; ++s) {
    if (region_of_constellation(constellation_of_system(s)) ==
            region_of_constellation(constellation_of_system(s + 1)) ||
        s % 3 == 0) {
      pairs.emplace(s, s + 1);
    }
  }
  // Random pairs make up the rest, and a repeated pair adds nothing to the set. gate_pairs must
  // not exceed known * (known - 1) / 2, or the loop would find no new pair and not end. With fewer
  // than two known systems it is skipped.
  while (static_cast<int>(pairs.size()) < counts_.gate_pairs && known > 1) {
    int a = r.below(known);
    int b = r.below(known);
    // The smaller index goes first, so 3-8 and 8-3 are the same entry, and a system is not linked
    // to itself.
    if (a != b) pairs.emplace(std::min(a, b), std::max(a, b));
  }
  // The set hands its pairs over in sorted order. The swaps that follow shuffle them with the same
  // generator, so the order is mixed but the same for the same counts.
  links_.assign(pairs.begin(), pairs.end());
  // Written in a mixed order, as the archive's stargate ids are.
  for (std::size_t i = links_.size(); i > 1; --i) std::swap(links_[i - 1], links_[r.next() % i]);
}

// Wormhole regions are the last ones and have a number range of their own. With 100 regions of
// which 30 are wormhole space, index 69 becomes 10000070 and index 70 becomes 11000001.
std::int64_t SdeGen::region_id(int i) const {
  int known = counts_.regions - counts_.wormhole_regions;
  return i < known ? 10000001 + i : 11000001 + (i - known);
}

// Cuts the constellations into even, unbroken blocks: with 10 constellations and 3 regions, 0 to 3
// fall in region 0, 4 to 6 in region 1 and 7 to 9 in region 2. The result never falls as c rises,
// which is why the constructor can stop at the first wormhole system. The product is 64-bit to
// avoid overflow.
int SdeGen::region_of_constellation(int c) const {
  return static_cast<int>(static_cast<std::int64_t>(c) * counts_.regions / counts_.constellations);
}

// The same even cut, from systems to constellations. If there are fewer systems than
// constellations, some constellations stay empty and get an empty solarSystemIDs list.
int SdeGen::constellation_of_system(int s) const {
  return static_cast<int>(static_cast<std::int64_t>(s) * counts_.constellations / counts_.systems);
}

// Pairs each archive member with the function that makes its text. The order is free, because the
// functions share no generator and leave the SdeGen as it was. A new member needs an entry here to
// reach the archive.
std::vector<SdeGenMember> sde_gen_members() {
  return {
      {"mapRegions.jsonl", map_regions},
      {"mapConstellations.jsonl", map_constellations},
      {"mapSolarSystems.jsonl", map_solar_systems},
      {"mapStargates.jsonl", map_stargates},
      {"mapPlanets.jsonl", map_planets},
      {"categories.jsonl", categories},
      {"groups.jsonl", groups},
      {"types.jsonl", types},
      {"typeDogma.jsonl", type_dogma},
      {"dogmaAttributes.jsonl", dogma_attributes},
      {"dogmaEffects.jsonl", dogma_effects},
      {"typeMaterials.jsonl", type_materials},
      {"blueprints.jsonl", blueprints},
      {"planetSchematics.jsonl", planet_schematics},
      {"stationOperations.jsonl", station_operations},
      {"npcStations.jsonl", npc_stations},
      {"agentTypes.jsonl", agent_types},
      {"npcCorporationDivisions.jsonl", npc_corporation_divisions},
      {"factions.jsonl", factions},
      {"npcCorporations.jsonl", npc_corporations},
      {"npcCharacters.jsonl", npc_characters},
  };
}

void generate_sde_archive(const std::filesystem::path& path, const SdeGenCounts& counts) {
  SdeGen gen(counts);
  std::vector<test::SdeMember> members;
  // The text of every member is held in memory until the zip is written, which is much for a
  // full-size set. ensure_sde_archive() runs this in a child, whose memory goes back to the system
  // when it exits.
  for (const auto& m : sde_gen_members()) members.push_back(test::SdeMember{m.name, m.make(gen), false});
  // Written under a neighbouring name and then renamed, so a run that breaks off leaves a .part
  // and not half an archive under the real name. Being in the same folder, the rename stays within
  // one file system.
  auto tmp = path;
  tmp += ".part";
  test::write_zip(tmp, members);
  std::filesystem::rename(tmp, path);
}

bool ensure_sde_archive(const std::filesystem::path& path, const SdeGenCounts& counts) {
  // Presence is the whole test: the counts are not compared with those the archive was made from.
  // After a change to the counts or the generator, use another path or delete the old archive.
  if (std::filesystem::exists(path)) return true;
  // A bare file name has no parent folder to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    try {
      generate_sde_archive(path, counts);
      // _exit ends the child without the exit handlers and stdio flush of the parent's copied
      // state, so buffered output is not printed twice. It also keeps the child from returning
      // into the caller's code.
      _exit(0);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "generation failed: %s\n", e.what());
      _exit(1);
    }
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  // True needs a normal exit, status 0 and the archive in place; a child ended by a signal fails
  // the first test.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(path);
}

// ---- The dogma set ----

namespace {

constexpr std::int64_t PILOT_TYPE = 1373;
// Each kind has its own block of a million ids, so an index is added to its base without meeting
// another kind, as long as no kind but the last reaches a million.
constexpr std::int64_t SHIP_BASE = 1'000'000, MODULE_BASE = 2'000'000, CHARGE_BASE = 3'000'000, DRONE_BASE = 4'000'000,
                       SKILL_BASE = 5'000'000, FILLER_BASE = 6'000'000;
// Effects with a meaning to the fit calculator.
constexpr std::int64_t E_TURRET = 10, E_HIPOWER = 12, E_ONLINE = 16, E_LAUNCHER = 101;
constexpr std::int64_t E_DAMAGE_MOD = 7001, E_HARDENER = 7002, E_BOOSTER = 7003, E_RIG = 7004, E_PROPULSION = 7005,
                       E_PLATE = 7006, E_DRONES_SKILL = 7007;
constexpr std::int64_t E_SKILL_LEVEL = 7100;  // + bonus attribute slot (50)
// One effect for each skill, ending where the hull effects begin at 7800. With more than 600
// skills the ids would run into those and replace their rows.
constexpr std::int64_t E_SKILL_BONUS = 7200;  // + skill index
constexpr std::int64_t E_HULL_BONUS = 7800;   // + ship index modulo 100
constexpr std::int64_t E_FILLER = 8000;
// Attributes of the generated bonuses.
constexpr std::int64_t A_DAMAGE_BONUS = 3001, A_ROF_BONUS = 3002, A_SHIELD_BONUS = 3003, A_MASS_ADD = 3004,
                       A_ARMOR_ADD = 3005, A_SKILL_BONUS = 3100, A_HULL_BONUS = 3200, A_FILLER = 4000;
// The first 30 charge groups belong to turrets and the next 10 to launchers, so the charge groups
// must stay the sum of the two others.
constexpr int TURRET_GROUPS = 30, LAUNCHER_GROUPS = 10, CHARGE_GROUPS = 40;
// Skills by role: turret skills 0..99 (0 is the gunnery skill), missile skills 100..149, the
// drone skill 150 and drone type skills 151..160, hull skills 161..199, support skills after.
constexpr int GUNNERY = 0, MISSILES = 100, DRONES = 150, HULLS = 161, SUPPORT = 200;

std::int64_t skill_id(int i) { return SKILL_BASE + i; }

// Builds one JSON modifier object. The skill key is added when a skill is given, and -1 counts as
// given: it is written out like any other id.
std::string modifier(std::string_view domain, std::string_view func, std::int64_t modified, std::int64_t modifying,
                     int op, std::optional<std::int64_t> skill = std::nullopt) {
  std::string m = fmt::format(R"({{"domain":"{}","func":"{}","modifiedAttributeID":{},"modifyingAttributeID":{},)"
                              R"("operation":{})",
                              domain, func, modified, modifying, op);
  if (skill) m += fmt::format(R"(,"skillTypeID":{})", *skill);
  return m + "}";
}

// An empty list gives "[]", so an effect without modifiers still stores a valid JSON array.
std::string list_of(const std::vector<std::string>& mods) {
  std::string out = "[";
  for (std::size_t i = 0; i < mods.size(); ++i) out += (i ? "," : "") + mods[i];
  return out + "]";
}

constexpr std::array<const char*, 10> MODULE_KINDS = {"Autocannon",     "Railgun",  "Laser",   "Launcher",
                                                      "Gyrostabilizer", "Hardener", "Booster", "Extender",
                                                      "Afterburner",    "Plate"};

std::string ship_name(int i) { return fmt::format("Hull {}", i); }
std::string module_name(int i) { return fmt::format("{} {}", MODULE_KINDS[static_cast<std::size_t>(i % 10)], i); }
std::string charge_name(int i) { return fmt::format("Round {}", i); }
std::string drone_name(int i) { return fmt::format("Drone {}", i); }

// The charge of a weapon's group and size.
int charge_for(int module) {
  // Inverts the numbering of the charges: the group within 40, plus 40 for each size step. Module
  // 31 has group 31 % 30 = 1 and size step 31 % 3 = 1, so charge 41, which types() gives group
  // 2001 and size 2.0, the same as the module's own attributes 604 and 128.
  const int kind = module % 10;
  const int group = kind == 3 ? TURRET_GROUPS + module % LAUNCHER_GROUPS : module % TURRET_GROUPS;
  return group + CHARGE_GROUPS * (module % 3);
}

// Writes the types, attributes and effects of the dogma set through a connection owned by the
// caller, who also opens and commits the transaction. A failed statement throws and ends the run.
// Database and counts are held by reference and must outlive the object.
class DogmaWriter {
 public:
  DogmaWriter(core::Db& db, const DogmaGenCounts& c) : db_(db), c_(c), r_("dogmaSet") {}

  // The three steps share one generator, so a draw added or removed in types() changes the values
  // that follow in attributes() and effects(). Swapping the steps would likewise give other data.
  void run() {
    types();
    attributes();
    effects();
  }

 private:
  void put_type(std::int64_t id, const std::string& name, std::int64_t group, std::int64_t category) {
    check(db_.run("INSERT OR REPLACE INTO type_info VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, 1, 1.0, 1)", id, name, group,
                  "Group", category, "Category"));
  }
  // The type's own attributes, then filler attributes up to the per-type count.
  void put_attrs(std::int64_t type, std::vector<std::pair<std::int64_t, double>> attrs) {
    // Collects the ids the type already has, so that a filler cannot overwrite one of its own
    // attributes or come twice.
    std::set<std::int64_t> seen;
    for (const auto& [a, v] : attrs) seen.insert(a);
    // Tops up to the per-type count; a type with more attributes of its own keeps them all. There
    // must be enough different filler ids to reach the count, or the loop would not end.
    while (static_cast<int>(attrs.size()) < c_.attrs_per_type) {
      // attributes() defines 344 fixed ids before the fillers, so with 3000 attributes it makes
      // 2656 fillers while types draw from the first 2600. Taking off 400 keeps every id drawn
      // here among the defined ones.
      const std::int64_t a = A_FILLER + r_.below(c_.dogma_attributes - 400);
      if (seen.insert(a).second) attrs.emplace_back(a, r_.chance(0.5) ? r_.below(1000) : double(r_.range(0, 1e5)));
    }
    // Prepared once and run again for each row, which saves parsing the same SQL for every
    // attribute.
    auto st = db_.prepare("INSERT OR REPLACE INTO type_attrs VALUES (?1, ?2, ?3)");
    check(st);
    for (const auto& [a, v] : attrs) check(core::run_prepared(**st, type, a, v));
  }
  void put_effects(std::int64_t type, const std::vector<std::int64_t>& effects) {
    auto st = db_.prepare("INSERT OR REPLACE INTO type_effects VALUES (?1, ?2, ?3)");
    check(st);
    // The flag is true for the first effect alone, so the order of the list matters: a weapon puts
    // its turret or launcher effect in front.
    for (std::size_t k = 0; k < effects.size(); ++k) check(core::run_prepared(**st, type, effects[k], k == 0));
  }
  void put_effect(std::int64_t id, int category, const std::vector<std::string>& mods) {
    check(db_.run("INSERT OR REPLACE INTO dogma_effects VALUES (?1, ?2, ?3, ?4)", id, fmt::format("effect{}", id),
                  category, list_of(mods)));
    // Counts calls and not rows. An id put twice would replace its row but count double, and the
    // set would end up short of its total.
    ++effects_;
  }
  template <class R>
  static void check(const R& r) {
    // Turns a failed result into an exception. It leaves write_dogma_universe() before the COMMIT
    // and is reported by the child in ensure_dogma_universe().
    if (!r) throw std::runtime_error("dogma set: " + r.error());
  }
  // One or two required skills: the role's skill and a support skill.
  void required(std::vector<std::pair<std::int64_t, double>>& a, int skill, int level) {
    // Attributes go in pairs of skill and level: 182 with 277, then for about half the items 183
    // with 278. Turrets and drones add a third pair, 184 with 279, themselves. There must be more
    // than 200 skills, as the support range is the rest above that.
    a.emplace_back(182, static_cast<double>(skill_id(skill)));
    a.emplace_back(277, level);
    if (r_.chance(0.5)) {
      a.emplace_back(183, static_cast<double>(skill_id(SUPPORT + r_.below(c_.skills - SUPPORT))));
      a.emplace_back(278, 1 + r_.below(5));
    }
  }

  void types() {
    put_type(PILOT_TYPE, "Character", 1, 1);
    put_attrs(PILOT_TYPE, {});
    // Counts every type written, starting with the pilot type above. The last loop uses it to fill
    // up to c_.types, and adds nothing if the named kinds already reach that.
    int made = 1;
    for (int i = 0; i < c_.ships; ++i, ++made) {
      const std::int64_t id = SHIP_BASE + i;
      put_type(id, ship_name(i), 25 + i % 20, 6);
      std::vector<std::pair<std::int64_t, double>> a = {{48, r_.range(300, 700)},
                                                        {11, r_.range(200, 1500)},
                                                        {1132, 400},
                                                        {263, r_.range(500, 9000)},
                                                        {271, 1.0},
                                                        {274, 0.8},
                                                        {273, 0.6},
                                                        {272, 0.5},
                                                        {265, r_.range(500, 9000)},
                                                        {267, 0.5},
                                                        {270, 0.55},
                                                        {269, 0.75},
                                                        {268, 0.9},
                                                        {9, r_.range(500, 9000)},
                                                        {482, r_.range(500, 6000)},
                                                        {55, r_.range(2e5, 1e6)},
                                                        {1271, 25.0 * (1 + i % 5)},
                                                        {A_HULL_BONUS, 5}};
      // Hull skills are 161 to 199, so the 39 of them repeat: ships 0 and 39 need the same one.
      a.emplace_back(182, static_cast<double>(skill_id(HULLS + i % (SUPPORT - HULLS))));
      a.emplace_back(277, 1 + i % 5);
      put_attrs(id, std::move(a));
      // Ships whose indices differ by 100 share an effect. effects() writes exactly the 100 ids
      // that this remainder can give.
      put_effects(id, {E_HULL_BONUS + i % 100});
    }
    for (int i = 0; i < c_.modules; ++i, ++made) {
      const std::int64_t id = MODULE_BASE + i;
      // The last digit decides the kind, in the order of MODULE_KINDS, so the name, attributes and
      // effects of a module agree. Reordering that list means reordering these branches and the
      // layout in dogma_bench_fit().
      const int kind = i % 10;
      std::vector<std::pair<std::int64_t, double>> a = {{50, r_.range(5, 40)}, {30, r_.range(1, 60)}};
      std::vector<std::int64_t> fx;
      std::int64_t group = 1300 + kind;
      if (kind <= 2) {
        group = 1000 + i % TURRET_GROUPS;
        // Attribute 604 holds the id of the charge group that fits, 2000 plus the turret group,
        // and 128 the size from 1 to 3. charge_for() relies on the same two remainders.
        a.insert(a.end(), {{51, r_.range(2000, 8000)},
                           {64, r_.range(1.5, 4)},
                           {604, 2000.0 + i % TURRET_GROUPS},
                           {128, 1.0 + i % 3},
                           {6, r_.range(0, 10)}});
        // Picks from skills 1 to 99, leaving out 0, the gunnery skill, which is added as the third
        // requirement below. The damage module's modifiers name that skill, so every turret has to
        // require it.
        required(a, 1 + i % (MISSILES - 1), 1 + i % 5);
        a.emplace_back(184, static_cast<double>(skill_id(GUNNERY)));
        a.emplace_back(279, 1);
        fx = {E_TURRET, E_HIPOWER, E_ONLINE};
      } else if (kind == 3) {
        group = 1100 + i % LAUNCHER_GROUPS;
        // The launcher groups follow the 30 turret groups, so module 13 points at charge group
        // 2000 + 30 + 3 = 2033.
        a.insert(a.end(), {{51, r_.range(8000, 20000)},
                           {604, 2000.0 + TURRET_GROUPS + i % LAUNCHER_GROUPS},
                           {128, 1.0 + i % 3}});
        required(a, MISSILES + i % (DRONES - MISSILES), 1 + i % 5);
        fx = {E_LAUNCHER, E_HIPOWER, E_ONLINE};
      } else if (kind == 4) {
        // The first value lies above 1 and the second below 1. E_DAMAGE_MOD applies them to
        // attributes 64 and 51 of what requires gunnery.
        a.insert(a.end(), {{A_DAMAGE_BONUS, r_.range(1.05, 1.12)}, {A_ROF_BONUS, r_.range(0.88, 0.95)}});
        required(a, GUNNERY, 1);
        fx = {E_DAMAGE_MOD, E_ONLINE};
      } else if (kind == 5) {
        // Uses the same four attribute ids that the ships carry, because E_HARDENER takes each one
        // from the module to change the one with the same number on the ship.
        a.insert(a.end(), {{271, r_.range(0.5, 0.8)},
                           {274, r_.range(0.5, 0.8)},
                           {273, r_.range(0.5, 0.8)},
                           {272, r_.range(0.5, 0.8)},
                           {6, r_.range(5, 30)},
                           {73, 10000}});
        required(a, SUPPORT + i % (c_.skills - SUPPORT), 1 + i % 5);
        fx = {E_HARDENER, E_ONLINE};
      } else if (kind == 6) {
        a.insert(a.end(), {{6, r_.range(10, 80)}, {73, r_.range(2000, 5000)}});
        required(a, SUPPORT + i % (c_.skills - SUPPORT), 1 + i % 5);
        fx = {E_BOOSTER, E_ONLINE};
      } else if (kind == 7) {
        // This kind has no required skill and no E_ONLINE effect, unlike the other module kinds.
        a.insert(a.end(), {{1153, 50.0 + 50 * (i % 3)}, {A_SHIELD_BONUS, r_.range(5, 20)}});
        fx = {E_RIG};
      } else if (kind == 8) {
        a.insert(a.end(), {{A_MASS_ADD, r_.range(1e5, 1e6)}, {6, r_.range(10, 100)}, {73, 10000}});
        required(a, SUPPORT + i % (c_.skills - SUPPORT), 1 + i % 5);
        fx = {E_PROPULSION, E_ONLINE};
      } else {
        a.insert(a.end(), {{A_ARMOR_ADD, r_.range(100, 3000)}});
        required(a, SUPPORT + i % (c_.skills - SUPPORT), 1 + i % 5);
        fx = {E_PLATE, E_ONLINE};
      }
      put_type(id, module_name(i), group, 7);
      put_attrs(id, std::move(a));
      put_effects(id, fx);
    }
    for (int i = 0; i < c_.charges; ++i, ++made) {
      const std::int64_t id = CHARGE_BASE + i;
      // The group cycles fastest and the size changes every 40 charges: charge 85 has group 2005
      // and size 1 + 85 / 40 % 3 = 3. The first 120 charges cover every group in all three sizes.
      // Charges get no effects.
      put_type(id, charge_name(i), 2000 + i % CHARGE_GROUPS, 8);
      put_attrs(id, {{114, r_.range(0, 40)},
                     {116, r_.range(0, 40)},
                     {117, r_.range(0, 40)},
                     {118, r_.range(0, 40)},
                     {128, 1.0 + (i / CHARGE_GROUPS) % 3}});
    }
    for (int i = 0; i < c_.drones; ++i, ++made) {
      const std::int64_t id = DRONE_BASE + i;
      std::vector<std::pair<std::int64_t, double>> a = {{51, r_.range(3000, 5000)}, {64, r_.range(1, 2)},
                                                        {114, r_.range(0, 30)},     {116, r_.range(0, 30)},
                                                        {117, r_.range(0, 30)},     {118, r_.range(0, 30)},
                                                        {1272, 5.0 * (1 + i % 3)}};
      // The remainder of 10 spreads the drones over skills 151 to 160, and the general drone skill
      // 150 follows as the third requirement.
      required(a, DRONES + 1 + i % (HULLS - DRONES - 1), 1 + i % 5);
      a.emplace_back(184, static_cast<double>(skill_id(DRONES)));
      a.emplace_back(279, 1);
      put_type(id, drone_name(i), 100 + i % 5, 18);
      put_attrs(id, std::move(a));
    }
    for (int i = 0; i < c_.skills; ++i, ++made) {
      const std::int64_t id = skill_id(i);
      // The bonus sits in one of 50 attribute slots, chosen by i % 50. Both effects of the skill
      // work on that slot: skill 53 has attribute 3103 and effects 7103 and 7253.
      std::vector<std::pair<std::int64_t, double>> a = {{A_SKILL_BONUS + i % 50, r_.chance(0.5) ? -2.0 : 5.0}};
      if (i > 0) {
        // Each skill requires the one at half its index, so 9 needs 4, then 2, 1 and 0. The index
        // falls at every step, which rules out a cycle; skill 0 requires nothing.
        a.emplace_back(182, static_cast<double>(skill_id(i / 2)));
        a.emplace_back(277, 1 + i % 4);
      }
      put_type(id, fmt::format("Skill {}", i), 255 + i % 20, 16);
      put_attrs(id, std::move(a));
      std::vector<std::int64_t> fx = {E_SKILL_LEVEL + i % 50, E_SKILL_BONUS + i};
      if (i == DRONES) fx.push_back(E_DRONES_SKILL);
      put_effects(id, fx);
    }
    for (int i = 0; made < c_.types; ++i, ++made) {
      const std::int64_t id = FILLER_BASE + i;
      // Categories other than those of hulls, modules, charges, skills and drones.
      constexpr std::array<int, 12> OTHER = {2, 3, 4, 5, 9, 11, 17, 20, 22, 23, 25, 32};
      put_type(id, fmt::format("Item {}", i), 3000 + r_.below(1000),
               OTHER[static_cast<std::size_t>(r_.below(static_cast<int>(OTHER.size())))]);
      put_attrs(id, {});
      std::vector<std::int64_t> fx;
      // Zero to two filler effects. The 1000 taken off leaves room for the effects that are not
      // fillers, 161 plus one per skill, so that the ids drawn here are among those effects()
      // writes.
      for (int k = r_.below(3); k > 0; --k) fx.push_back(E_FILLER + r_.below(c_.dogma_effects - 1000));
      // Sorting brings equal draws together so that unique() can drop the repeat. The lowest id
      // therefore comes first and gets the flag in put_effects().
      std::sort(fx.begin(), fx.end());
      fx.erase(std::unique(fx.begin(), fx.end()), fx.end());
      put_effects(id, fx);
    }
  }

  void attributes() {
    std::map<std::int64_t, std::pair<double, bool>> fixed;  // default, stackable
    for (std::int64_t a : {6,   9,   11,  30,  48,  50,  55,  73,  114, 116, 117,  118,  128,  182, 183,
                           184, 263, 265, 277, 278, 279, 280, 352, 482, 604, 1132, 1153, 1271, 1272}) {
      fixed[a] = {0.0, true};
    }
    // These start from 1.0 and are marked as not stackable, unlike the group above.
    for (std::int64_t a : {109, 110, 111, 113, 267, 268, 269, 270, 271, 272, 273, 274}) fixed[a] = {1.0, false};
    fixed[51] = {0.0, false};
    fixed[64] = {1.0, false};
    fixed[212] = {1.0, true};
    // Covers the whole range of the generated bonuses, 3001 to 3200, including the ids in between
    // that no type uses.
    for (std::int64_t a = 3000; a < 3300; ++a) fixed[a] = {0.0, true};
    // The map's size counts the fixed entries too, so the total comes out at c_.dogma_attributes
    // exactly, or stays at the 344 fixed ones if fewer are asked for.
    for (std::int64_t a = A_FILLER; static_cast<int>(fixed.size()) < c_.dogma_attributes; ++a) {
      fixed[a] = {r_.chance(0.6) ? 0.0 : double(r_.range(0, 100)), r_.chance(0.8)};
    }
    for (const auto& [id, v] : fixed) {
      check(db_.run("INSERT OR REPLACE INTO dogma_attrs VALUES (?1, ?2, ?3, ?4, ?5)", id, fmt::format("attr{}", id),
                    v.first, v.second, 1));
    }
  }

  void effects() {
    put_effect(E_TURRET, 1, {});
    put_effect(E_HIPOWER, 0, {});
    put_effect(E_ONLINE, 4, {});
    put_effect(E_LAUNCHER, 1, {});
    const std::int64_t gunnery = skill_id(GUNNERY);
    put_effect(E_DAMAGE_MOD, 0,
               {modifier("shipID", "LocationRequiredSkillModifier", 64, A_DAMAGE_BONUS, 4, gunnery),
                modifier("shipID", "LocationRequiredSkillModifier", 51, A_ROF_BONUS, 4, gunnery)});
    std::vector<std::string> hardener;
    // The same number is passed as modified and modifying attribute: the module's value of 271
    // changes the ship's 271, and likewise for the other three.
    for (std::int64_t a : {271, 272, 273, 274}) hardener.push_back(modifier("shipID", "ItemModifier", a, a, 4));
    put_effect(E_HARDENER, 1, hardener);
    put_effect(E_BOOSTER, 1, {});
    put_effect(E_RIG, 0, {modifier("shipID", "ItemModifier", 263, A_SHIELD_BONUS, 6)});
    put_effect(E_PROPULSION, 1, {modifier("shipID", "ItemModifier", 4, A_MASS_ADD, 2)});
    put_effect(E_PLATE, 0, {modifier("shipID", "ItemModifier", 265, A_ARMOR_ADD, 2)});
    put_effect(E_DRONES_SKILL, 0, {modifier("charID", "ItemModifier", 352, 280, 2)});
    for (int k = 0; k < 50; ++k) {
      // One effect per bonus slot: it works on the skill item itself, changing its slot attribute
      // with attribute 280. Skills that share a slot share this effect.
      put_effect(E_SKILL_LEVEL + k, 0, {modifier("itemID", "ItemModifier", A_SKILL_BONUS + k, 280, 0)});
    }
    constexpr std::array<std::int64_t, 6> MODULE_ATTRS = {51, 64, 50, 30, 6, 73};
    constexpr std::array<std::int64_t, 6> SHIP_ATTRS = {263, 265, 9, 482, 48, 11};
    for (int i = 0; i < c_.skills; ++i) {
      const std::int64_t bonus = A_SKILL_BONUS + i % 50;
      std::vector<std::string> mods;
      // Drone type skills get two modifiers, on 64 and 51. Of the others, an index with remainder
      // 3 by 7 changes a ship attribute and the rest a module attribute. Skill 10 takes
      // SHIP_ATTRS[4] = 48 with bonus 3110, and skill 8 takes MODULE_ATTRS[2] = 50 with bonus
      // 3108.
      if (i > DRONES && i < HULLS) {
        mods.push_back(modifier("charID", "OwnerRequiredSkillModifier", 64, bonus, 6, -1));
        mods.push_back(modifier("charID", "OwnerRequiredSkillModifier", 51, bonus, 6, -1));
      } else if (i % 7 == 3) {
        mods.push_back(modifier("shipID", "ItemModifier", SHIP_ATTRS[static_cast<std::size_t>(i % 6)], bonus, 6));
      } else {
        mods.push_back(modifier("shipID", "LocationRequiredSkillModifier",
                                MODULE_ATTRS[static_cast<std::size_t>(i % 6)], bonus, 6, -1));
      }
      put_effect(E_SKILL_BONUS + i, 0, mods);
    }
    for (int k = 0; k < 100; ++k) {
      // Ties each hull effect to one turret skill: k = 5 gives effect 7805, which works on items
      // that require skill 6. The remainder keeps the skill within 1 to 98.
      put_effect(E_HULL_BONUS + k, 0,
                 {modifier("shipID", "LocationRequiredSkillModifier", 64, A_HULL_BONUS, 6, skill_id(1 + k % 98))});
    }
    // Continues until the count kept by put_effect() reaches the wanted total. The modifiers refer
    // to the first 400 filler attributes, which exist if at least 744 attributes are asked for.
    for (std::int64_t id = E_FILLER; effects_ < c_.dogma_effects; ++id) {
      std::vector<std::string> mods;
      for (int n = r_.below(4); n > 0; --n) {
        mods.push_back(
            modifier("shipID", "ItemModifier", A_FILLER + r_.below(400), A_FILLER + r_.below(400), r_.below(8)));
      }
      put_effect(id, r_.below(8), mods);
    }
  }

  core::Db& db_;
  const DogmaGenCounts& c_;
  Rng r_;
  // Effects written so far by put_effect(), fixed ones included.
  int effects_ = 0;
};

}  // namespace

void write_dogma_universe(const std::filesystem::path& path, const DogmaGenCounts& counts) {
  std::error_code ec;
  // Starts from nothing. A journal left by a broken run must go as well, since SQLite could take
  // it for unfinished work on the new database and roll it back. A missing file is no error here,
  // as the error code is ignored.
  std::filesystem::remove(path, ec);
  std::filesystem::remove(path.string() + "-journal", ec);
  auto db = core::open_universe_db(path);
  if (!db) throw std::runtime_error("dogma set: " + db.error());
  // One transaction spares a commit for every insert. Without synchronous writes a power cut could
  // damage the database, which is acceptable for data that can be generated again.
  if (auto r = db->exec("PRAGMA synchronous=OFF; BEGIN"); !r) throw std::runtime_error("dogma set: " + r.error());
  DogmaWriter(*db, counts).run();
  if (auto r = db->exec("COMMIT"); !r) throw std::runtime_error("dogma set: " + r.error());
}

bool ensure_dogma_universe(const std::filesystem::path& path, const DogmaGenCounts& counts) {
  if (std::filesystem::exists(path)) return true;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    try {
      auto part = path;
      part += ".part";
      // The connection is local to this call and closed when it returns, so the rename moves a
      // finished database that nothing holds open.
      write_dogma_universe(part, counts);
      std::filesystem::rename(part, path);
      _exit(0);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "generation failed: %s\n", e.what());
      _exit(1);
    }
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(path);
}

// Builds a fit as text: a header with the ship, 25 module lines, a blank line and five drone
// lines. Names come from the same functions that DogmaWriter uses, so they match the database when
// it was made with equal counts.
std::string dogma_bench_fit(const DogmaGenCounts& counts) {
  // Module indices of each kind: 10 * n + kind. Weapons get the charge of their group and size.
  const std::pair<int, int> layout[] = {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 3}, {5, 3}, {6, 2}, {7, 3}, {8, 2}, {9, 4}};
  std::string eft = "[" + ship_name(7 % counts.ships) + ", Bench]\n";
  int lines = 0;
  for (auto [kind, n] : layout) {
    for (int k = 0; k < n; ++k, ++lines) {
      // For kind 1 and k = 1 this is 10 * 10 + 1 = 101, "Railgun 101", with charge 11 + 40 * 2 =
      // 91. The highest index is 249. With fewer modules the remainder wraps, and keeps the kind
      // only if the module count is a multiple of ten.
      const int module = (10 * (3 + 7 * k) + kind) % counts.modules;
      eft += module_name(module);
      if (kind <= 3) eft += ", " + charge_name(charge_for(module) % counts.charges);
      eft += '\n';
    }
  }
  eft += '\n';
  // Steps of three give drones 0, 3, 6, 9 and 12, which need five different drone type skills.
  for (int d = 0; d < 5; ++d) eft += drone_name((d * 3) % counts.drones) + " x2\n";
  return eft;
}

}  // namespace kestrin::bench
