/*
 * Checks that an ESI answer holds the kinds of values its readers expect, and tells how a request
 * acts when repeated. One table pairs a method and a path pattern with member paths and their
 * kinds. A check finds the first matching row, splits each member path into steps and follows them
 * through the answer, stopping at the first value of the wrong kind. The same walk serves nlohmann
 * trees and simdjson documents through overloaded helpers. A missing member passes, but one that
 * is present and null is a problem.
 */
#include "core/esi/esi_shapes.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <vector>

#include "core/simdjson_parser.hpp"

namespace kestrin::core {
namespace {

using enum EsiKind;

// ---- Character reads ----------------------------------------------------------------------
constexpr EsiMember CHARACTER[] = {{"corporation_id", integer}, {"alliance_id", integer}};
// A plain member path applies to an answer that is an object; on an answer of another kind it is
// skipped.
constexpr EsiMember ONLINE[] = {{"online", boolean}};
// The empty path means the answer itself, here a bare number. It is checked whatever the answer
// is: 12 and 12.5 pass, while "12" and {} are reported.
constexpr EsiMember WALLET[] = {{"", number}};
// A pilot in space has neither a station nor a structure; those members are then absent, and the
// check passes.
constexpr EsiMember LOCATION[] = {{"solar_system_id", integer}, {"station_id", integer}, {"structure_id", integer}};
constexpr EsiMember SHIP[] = {{"ship_type_id", integer}, {"ship_name", string}};
constexpr EsiMember MAIL_LABELS[] = {{"total_unread_count", integer}};
// A path with "[]" after a name goes through that array: "skills[].skill_id" looks at skill_id in
// each element of skills. If skills is missing, its four paths pass.
constexpr EsiMember SKILLS[] = {{"total_sp", integer},
                                {"unallocated_sp", integer},
                                {"skills[].skill_id", integer},
                                {"skills[].trained_skill_level", integer},
                                {"skills[].active_skill_level", integer},
                                {"skills[].skillpoints_in_skill", integer}};
constexpr EsiMember ATTRIBUTES[] = {{"intelligence", integer}, {"perception", integer}, {"charisma", integer},
                                    {"willpower", integer},    {"memory", integer},     {"bonus_remaps", integer}};
// A leading "[]" means the answer itself is the list.
constexpr EsiMember SKILLQUEUE[] = {
    {"[].skill_id", integer}, {"[].finish_date", string}, {"[].finished_level", integer}};
// Two arrays can be nested in one path: the last one reaches values such as
// jump_clones[2].implants[0].
constexpr EsiMember CLONES[] = {{"home_location.location_id", integer},
                                {"jump_clones[].location_id", integer},
                                {"jump_clones[].name", string},
                                {"jump_clones[].implants[]", integer}};
// With nothing after the brackets, the elements themselves must be integers.
constexpr EsiMember IMPLANTS[] = {{"[]", integer}};
// A standing is a number because it may be whole or not: 5 and 4.9 both pass.
constexpr EsiMember STANDINGS[] = {{"[].from_id", integer}, {"[].from_type", string}, {"[].standing", number}};
constexpr EsiMember BLUEPRINTS[] = {{"[].item_id", integer},
                                    {"[].type_id", integer},
                                    {"[].location_id", integer},
                                    {"[].runs", integer},
                                    {"[].material_efficiency", integer},
                                    {"[].time_efficiency", integer}};
// Only the cost may have a fraction; a job's ids and runs must be written as whole numbers.
constexpr EsiMember INDUSTRY_JOBS[] = {{"[].job_id", integer},
                                       {"[].activity_id", integer},
                                       {"[].blueprint_id", integer},
                                       {"[].blueprint_type_id", integer},
                                       {"[].product_type_id", integer},
                                       {"[].facility_id", integer},
                                       {"[].runs", integer},
                                       {"[].cost", number},
                                       {"[].status", string},
                                       {"[].start_date", string},
                                       {"[].end_date", string}};
// Prices and escrow are money and may have a fraction; volumes and durations may not.
constexpr EsiMember ORDERS[] = {
    {"[].order_id", integer},     {"[].type_id", integer}, {"[].location_id", integer},   {"[].region_id", integer},
    {"[].price", number},         {"[].escrow", number},   {"[].volume_remain", integer}, {"[].volume_total", integer},
    {"[].is_buy_order", boolean}, {"[].issued", string},   {"[].duration", integer}};
constexpr EsiMember CONTRACTS[] = {{"[].contract_id", integer},
                                   {"[].issuer_id", integer},
                                   {"[].type", string},
                                   {"[].status", string},
                                   {"[].title", string},
                                   {"[].date_issued", string},
                                   {"[].start_location_id", integer},
                                   {"[].end_location_id", integer},
                                   {"[].volume", number},
                                   {"[].price", number},
                                   {"[].reward", number},
                                   {"[].collateral", number}};
constexpr EsiMember ASSETS[] = {{"[].item_id", integer},      {"[].type_id", integer},
                                {"[].location_id", integer},  {"[].location_type", string},
                                {"[].location_flag", string}, {"[].quantity", integer},
                                {"[].is_singleton", boolean}, {"[].is_blueprint_copy", boolean}};
constexpr EsiMember JOURNAL[] = {{"[].id", integer},
                                 {"[].date", string},
                                 {"[].ref_type", string},
                                 {"[].amount", number},
                                 {"[].balance", number},
                                 {"[].description", string},
                                 {"[].first_party_id", integer},
                                 {"[].second_party_id", integer}};
constexpr EsiMember TRANSACTIONS[] = {{"[].transaction_id", integer}, {"[].date", string},
                                      {"[].type_id", integer},        {"[].quantity", integer},
                                      {"[].unit_price", number},      {"[].is_buy", boolean},
                                      {"[].location_id", integer},    {"[].client_id", integer}};
constexpr EsiMember MINING[] = {
    {"[].date", string}, {"[].type_id", integer}, {"[].solar_system_id", integer}, {"[].quantity", integer}};
constexpr EsiMember PLANETS[] = {{"[].planet_id", integer},
                                 {"[].solar_system_id", integer},
                                 {"[].planet_type", string},
                                 {"[].upgrade_level", integer},
                                 {"[].num_pins", integer}};
// Pins without extractor_details pass the last three paths, as the walk stops at the missing
// member.
constexpr EsiMember PLANET[] = {{"pins[].pin_id", integer},
                                {"pins[].type_id", integer},
                                {"pins[].schematic_id", integer},
                                {"pins[].expiry_time", string},
                                {"pins[].extractor_details.product_type_id", integer},
                                {"pins[].extractor_details.cycle_time", integer},
                                {"pins[].extractor_details.qty_per_cycle", integer}};
constexpr EsiMember FITTINGS[] = {{"[].fitting_id", integer},
                                  {"[].name", string},
                                  {"[].ship_type_id", integer},
                                  {"[].items[].type_id", integer},
                                  {"[].items[].quantity", integer}};
constexpr EsiMember FLEET[] = {{"fleet_id", integer}, {"fleet_boss_id", integer}, {"role", string}};
constexpr EsiMember RECENT_KILLMAILS[] = {{"[].killmail_id", integer}, {"[].killmail_hash", string}};
constexpr EsiMember LOYALTY_POINTS[] = {{"[].corporation_id", integer}, {"[].loyalty_points", integer}};
constexpr EsiMember CONTACTS[] = {{"[].contact_id", integer}, {"[].contact_type", string}, {"[].standing", number}};
constexpr EsiMember NOTIFICATIONS[] = {{"[].type", string}, {"[].timestamp", string}};

// ---- Public reads -------------------------------------------------------------------------
constexpr EsiMember STATUS[] = {{"players", integer}, {"server_version", string}};
// An attacker without a character_id, such as an NPC, passes. Each attacker that has one is
// checked.
constexpr EsiMember KILLMAIL[] = {{"killmail_id", integer},
                                  {"killmail_time", string},
                                  {"solar_system_id", integer},
                                  {"victim.character_id", integer},
                                  {"attackers[].character_id", integer},
                                  {"attackers[].corporation_id", integer},
                                  {"attackers[].alliance_id", integer},
                                  {"attackers[].security_status", number}};
constexpr EsiMember LP_OFFERS[] = {{"[].offer_id", integer},
                                   {"[].type_id", integer},
                                   {"[].quantity", integer},
                                   {"[].lp_cost", integer},
                                   {"[].isk_cost", number},
                                   {"[].required_items[].type_id", integer},
                                   {"[].required_items[].quantity", integer}};
constexpr EsiMember MARKET_PRICES[] = {
    {"[].type_id", integer}, {"[].adjusted_price", number}, {"[].average_price", number}};
// Averages and extremes are prices, so they may have a fraction, while the two counts must be
// integers.
constexpr EsiMember MARKET_HISTORY[] = {{"[].date", string},   {"[].average", number},      {"[].highest", number},
                                        {"[].lowest", number}, {"[].order_count", integer}, {"[].volume", integer}};
constexpr EsiMember MARKET_ORDERS[] = {{"[].order_id", integer},      {"[].type_id", integer},
                                       {"[].location_id", integer},   {"[].price", number},
                                       {"[].volume_remain", integer}, {"[].is_buy_order", boolean}};
// One path per leaf: each system's cost_indices array is walked twice, once for each of its
// members.
constexpr EsiMember INDUSTRY_SYSTEMS[] = {
    {"[].solar_system_id", integer}, {"[].cost_indices[].activity", string}, {"[].cost_indices[].cost_index", number}};
constexpr EsiMember SYSTEM_KILLS[] = {{"[].system_id", integer}, {"[].ship_kills", integer}};
constexpr EsiMember NAMED[] = {{"name", string}};
// Either name for the system may be missing; whichever the answer has must be an integer.
constexpr EsiMember STATION[] = {{"name", string}, {"system_id", integer}, {"solar_system_id", integer}};
constexpr EsiMember STRUCTURE[] = {{"name", string}, {"solar_system_id", integer}, {"type_id", integer}};
constexpr EsiMember CORPORATION[] = {{"name", string}, {"faction_id", integer}, {"enlisted_faction_id", integer}};
constexpr EsiMember FACTIONS[] = {{"[].faction_id", integer}, {"[].name", string}};
constexpr EsiMember AFFILIATION[] = {
    {"[].character_id", integer}, {"[].corporation_id", integer}, {"[].alliance_id", integer}};
// An answer without inventory_types passes both paths.
constexpr EsiMember IDS[] = {{"inventory_types[].id", integer}, {"inventory_types[].name", string}};

// ---- Writes ---------------------------------------------------------------------------------
// An add answers with the ids of the contacts it created: what the writer counts as added.
constexpr EsiMember ADDED_CONTACTS[] = {{"", array}, {"[]", integer}};

// Shortens the rows of plain reads, which all expect 200 and leave the effect at its default.
constexpr EsiShape get(std::string_view pattern, std::span<const EsiMember> members) {
  return {"GET", pattern, 200, members};
}

// Searched from the top, and the first match wins. "{}" takes digits only, so
// "/characters/affiliation" doesn't fall under "/characters/{}". A pattern also has to have as
// many segments as the path, so a short row doesn't catch the longer paths below it. Rows keep
// views of the member arrays above, which therefore need static storage.
constexpr EsiShape SHAPES[] = {
    get("/characters/{}", CHARACTER),
    get("/characters/{}/online", ONLINE),
    get("/characters/{}/wallet", WALLET),
    get("/characters/{}/location", LOCATION),
    get("/characters/{}/ship", SHIP),
    get("/characters/{}/mail/labels", MAIL_LABELS),
    get("/characters/{}/skills", SKILLS),
    get("/characters/{}/attributes", ATTRIBUTES),
    get("/characters/{}/skillqueue", SKILLQUEUE),
    get("/characters/{}/clones", CLONES),
    get("/characters/{}/implants", IMPLANTS),
    get("/characters/{}/standings", STANDINGS),
    get("/characters/{}/blueprints", BLUEPRINTS),
    get("/characters/{}/industry/jobs", INDUSTRY_JOBS),
    get("/characters/{}/orders", ORDERS),
    get("/characters/{}/contracts", CONTRACTS),
    get("/characters/{}/assets", ASSETS),
    get("/characters/{}/wallet/journal", JOURNAL),
    get("/characters/{}/wallet/transactions", TRANSACTIONS),
    get("/characters/{}/mining", MINING),
    get("/characters/{}/planets", PLANETS),
    get("/characters/{}/planets/{}", PLANET),
    get("/characters/{}/fittings", FITTINGS),
    get("/characters/{}/fleet", FLEET),
    get("/characters/{}/killmails/recent", RECENT_KILLMAILS),
    get("/characters/{}/loyalty/points", LOYALTY_POINTS),
    get("/characters/{}/contacts", CONTACTS),
    get("/corporations/{}/contacts", CONTACTS),
    get("/alliances/{}/contacts", CONTACTS),
    get("/characters/{}/notifications", NOTIFICATIONS),
    get("/status", STATUS),
    get("/killmails/{}/*", KILLMAIL),
    get("/loyalty/stores/{}/offers", LP_OFFERS),
    get("/markets/prices", MARKET_PRICES),
    get("/markets/{}/history", MARKET_HISTORY),
    get("/markets/{}/orders", MARKET_ORDERS),
    get("/industry/systems", INDUSTRY_SYSTEMS),
    get("/universe/system_kills", SYSTEM_KILLS),
    get("/universe/systems/{}", NAMED),
    get("/universe/stations/{}", STATION),
    get("/universe/structures/{}", STRUCTURE),
    get("/corporations/{}", CORPORATION),
    get("/universe/factions", FACTIONS),
    // Writes and the look-ups ESI answers to a POST.
    {"POST", "/characters/{}/contacts", 201, ADDED_CONTACTS, EsiEffect::once},
    {"PUT", "/characters/{}/contacts", 204, {}, EsiEffect::repeatable},
    {"DELETE", "/characters/{}/contacts", 204, {}, EsiEffect::repeatable},
    {"POST", "/characters/affiliation", 200, AFFILIATION},
    {"POST", "/universe/ids", 200, IDS},
    // No members: the name look-up skips every element without an integer id and a string name,
    // as it has always done.
    {"POST", "/universe/names", 200, {}},
    {"POST", "/fleets/{}/members", 204, {}, EsiEffect::once},
    {"POST", "/ui/autopilot/waypoint", 204, {}, EsiEffect::once},
    {"POST", "/ui/openwindow/marketdetails", 204, {}, EsiEffect::once},
};

// The switch has no default, so a compiler can warn when a new kind lacks its words; the "?" is
// for values outside the enum.
std::string_view kind_name(EsiKind kind) {
  switch (kind) {
    case integer: return "an integer";
    case number: return "a number";
    case string: return "a string";
    case boolean: return "true or false";
    case array: return "an array";
    case object: return "an object";
  }
  return "?";
}

// What a value holds, for both the general JSON type and simdjson's (the page readers').
enum class Found { null, boolean, integer, fraction, string, array, object };

// The order matters: is_number is true for integers too, so integers are picked out first. A
// literal 4 is an integer, while 4.0 is parsed as floating point and counts as a fraction.
// Unsigned values pass is_number_integer as well.
Found found_of(const nlohmann::json* v) {
  if (v->is_null()) return Found::null;
  if (v->is_boolean()) return Found::boolean;
  if (v->is_number_integer()) return Found::integer;
  if (v->is_number()) return Found::fraction;
  if (v->is_string()) return Found::string;
  if (v->is_array()) return Found::array;
  return Found::object;
}
// Returns a pointer into the tree, so the walk moves from node to node without copying any of it.
std::optional<const nlohmann::json*> member_of(const nlohmann::json* v, std::string_view name) {
  auto it = v->find(name);
  if (it == v->end()) return std::nullopt;
  return &*it;
}
// The first problem `each` finds among the elements in turn (it gets each one and its index);
// the elements are gone through in place, never gathered.
template <class F>
std::optional<std::string> first_element_problem(const nlohmann::json* v, F&& each) {
  std::size_t i = 0;
  for (const auto& e : *v) {
    if (auto problem = each(&e, i++)) return problem;
  }
  return std::nullopt;
}

// Signed and unsigned both count as integers, in line with the nlohmann overload, so the two
// readers judge an answer alike.
Found found_of(const simdjson::dom::element& v) {
  using simdjson::dom::element_type;
  switch (v.type()) {
    case element_type::NULL_VALUE: return Found::null;
    case element_type::BOOL: return Found::boolean;
    case element_type::INT64:
    case element_type::UINT64: return Found::integer;
    case element_type::DOUBLE: return Found::fraction;
    case element_type::STRING: return Found::string;
    case element_type::ARRAY: return Found::array;
    case element_type::OBJECT: return Found::object;
  }
  return Found::null;
}
// The value must be an object, or the conversion throws; walk checks that first. simdjson keeps
// repeated names, so the whole object is gone through: {"a":1,"a":"x"} gives "x", as it does in an
// nlohmann tree.
std::optional<simdjson::dom::element> member_of(const simdjson::dom::element& v, std::string_view name) {
  // The last of a repeated name, as the readers take it.
  std::optional<simdjson::dom::element> found;
  for (auto field : simdjson::dom::object(v)) {
    if (field.key == name) found = field.value;
  }
  return found;
}
// The value must be an array, for the same reason. The index passed along ends up in the error's
// path.
template <class F>
std::optional<std::string> first_element_problem(const simdjson::dom::element& v, F&& each) {
  std::size_t i = 0;
  for (auto e : simdjson::dom::array(v)) {
    if (auto problem = each(e, i++)) return problem;
  }
  return std::nullopt;
}

std::string_view found_name(Found f) {
  switch (f) {
    case Found::null: return "null";
    case Found::boolean: return "true or false";
    case Found::integer: return "an integer";
    case Found::fraction: return "a number with a fraction";
    case Found::string: return "a string";
    case Found::array: return "an array";
    case Found::object: return "an object";
  }
  return "?";
}

// A number accepts an integer too, but an integer doesn't accept 4.0. Null satisfies no kind, so a
// member sent as null is reported, unlike one that is left out.
bool has_kind(Found f, EsiKind kind) {
  switch (kind) {
    case integer: return f == Found::integer;
    case number: return f == Found::integer || f == Found::fraction;
    case string: return f == Found::string;
    case boolean: return f == Found::boolean;
    case array: return f == Found::array;
    case object: return f == Found::object;
  }
  return false;
}

// An empty `shown` stands for the answer itself. Otherwise the text reads like: the answer's
// "[3].type_id" is a string, not an integer.
std::string wrong(const std::string& shown, Found f, EsiKind kind) {
  if (shown.empty()) return fmt::format("the answer is {}, not {}", found_name(f), kind_name(kind));
  return fmt::format("the answer's \"{}\" is {}, not {}", shown, found_name(f), kind_name(kind));
}

// One step of a member path: a member's name (empty at the answer itself), then whether every
// element of the array there is meant.
struct Step {
  // A view into the member path, which must outlive the step.
  std::string_view name;
  bool each = false;
};

// "pins[].extractor_details.cycle_time" becomes pins with each set, then extractor_details, then
// cycle_time. "[].type_id" becomes an empty name with each set, then type_id. The empty path gives
// no steps. A part has room for one "[]", so a list directly inside a list can't be written.
std::vector<Step> steps_of(std::string_view path) {
  std::vector<Step> steps;
  while (!path.empty()) {
    const auto dot = path.find('.');
    std::string_view part = path.substr(0, dot);
    Step step;
    step.each = part.ends_with("[]");
    step.name = step.each ? part.substr(0, part.size() - 2) : part;
    steps.push_back(step);
    // The last part ends the loop here: npos + 1 wraps to 0, so the line below would remove
    // nothing and the loop would not end.
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return steps;
}

// Follows the steps from `v` (shown by `shown` in errors); the first problem, if any.
template <class Node>
std::optional<std::string> walk(const Node& v, std::span<const Step> steps, const std::string& shown, EsiKind kind) {
  // The path is used up, so this value is the one to judge. For "[].type_id" on
  // [{"type_id":34},{"type_id":"x"}], element 0 passes and element 1 arrives here as
  // "[1].type_id", a string where an integer is wanted.
  if (steps.empty()) return has_kind(found_of(v), kind) ? std::nullopt : std::optional(wrong(shown, found_of(v), kind));
  const Step& step = steps.front();
  // A copy of a handle, either a pointer or a simdjson element, not of the data it refers to.
  Node at = v;
  std::string here = shown;
  if (!step.name.empty()) {
    // Must come before member_of, which needs an object. A parent that is null or a list is
    // therefore reported, while a missing parent passes just below.
    if (found_of(v) != Found::object) return wrong(shown, found_of(v), object);
    auto member = member_of(v, step.name);
    if (!member) return std::nullopt;  // missing: the reader's default
    at = *member;
    here = shown.empty() ? std::string(step.name) : shown + "." + std::string(step.name);
  }
  // Each call uses up one step, so the recursion goes as deep as the member path is long, however
  // deep the answer is.
  if (!step.each) return walk(at, steps.subspan(1), here, kind);
  // Must come before the elements are gone through, which needs an array.
  if (found_of(at) != Found::array) return wrong(here, found_of(at), array);
  return first_element_problem(at, [&](const Node& element, std::size_t i) {
    return walk(element, steps.subspan(1), fmt::format("{}[{}]", here, i), kind);
  });
}

// A path without a row in the table has no problem to report. Otherwise the members are tried in
// table order, and the first problem is returned.
template <class Node>
std::optional<std::string> shape_problem(std::string_view method, std::string_view path, const Node& answer) {
  if (const EsiShape* shape = esi_shape(method, path)) {
    // Compared below with what each path starts from. An object in place of a list of assets skips
    // every "[]" path and passes; in place of the wallet's number it is reported, because the
    // empty path isn't skipped.
    const Found root = found_of(answer);
    for (const auto& member : shape->members) {
      const auto steps = steps_of(member.path);
      // An answer of another shape altogether (an object where a list was asked for) keeps the
      // rules its readers and the paging have for it; only a member path of its own ("") is
      // about the answer itself.
      if (!steps.empty() && root != (steps.front().name.empty() ? Found::array : Found::object)) continue;
      if (auto problem = walk(answer, steps, "", member.kind)) return problem;
    }
  }
  return std::nullopt;
}

}  // namespace

std::span<const EsiShape> esi_shapes() { return SHAPES; }

// The pointer leads into the constant table and stays good for the whole run; it is null when no
// row matches. The path must come without its query string, which would count as part of the last
// segment.
const EsiShape* esi_shape(std::string_view method, std::string_view path) {
  for (const auto& shape : SHAPES) {
    if (shape.method == method && esi_path_matches(shape.pattern, path)) return &shape;
  }
  return nullptr;
}

// The table decides first, so a POST that only looks something up, such as "/universe/names",
// takes its row's effect instead of the rule for unlisted POSTs. An unlisted PUT or DELETE counts
// as repeatable.
EsiEffect esi_effect(std::string_view method, std::string_view path) {
  if (const EsiShape* shape = esi_shape(method, path)) return shape->effect;
  if (method == "GET" || method == "HEAD") return EsiEffect::none;
  return method == "POST" ? EsiEffect::once : EsiEffect::repeatable;
}

// Compares one segment a round, cutting both sides in step. "/characters/{}/orders" matches
// "/characters/95/orders/" but not "/characters/95" or "/characters/me/orders". When one side runs
// out first, it no longer starts with '/', and the match fails.
bool esi_path_matches(std::string_view pattern, std::string_view path) {
  // One trailing slash is ignored, but a path that is just "/" keeps it.
  if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  while (!pattern.empty() || !path.empty()) {
    if (!pattern.starts_with('/') || !path.starts_with('/')) return false;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
    const auto p_end = pattern.find('/');
    const auto s_end = path.find('/');
    const std::string_view want = pattern.substr(0, p_end);
    const std::string_view got = path.substr(0, s_end);
    if (want == "{}") {
      // An id is one or more digits; a sign, a letter or an empty segment fails.
      if (got.empty() || got.find_first_not_of("0123456789") != std::string_view::npos) return false;
    } else if (want == "*") {
      // Takes any text up to the next slash, as the hash in a killmail's path isn't a number.
      if (got.empty()) return false;
    } else if (want != got) {
      return false;
    }
    // The cut keeps the slash, which the next round expects at the front. Without a further slash
    // the rest is set empty by hand, since substr(npos) would throw.
    pattern = p_end == std::string_view::npos ? std::string_view() : pattern.substr(p_end);
    path = s_end == std::string_view::npos ? std::string_view() : path.substr(s_end);
  }
  return true;
}

std::optional<std::string> esi_shape_problem(std::string_view method, std::string_view path,
                                             const nlohmann::json& answer) {
  // The address is passed so that the walk runs on pointers.
  return shape_problem(method, path, &answer);
}

std::optional<std::string> esi_page_shape_problem(std::string_view path, std::string_view text) {
  // The parsed document lives in the parser's own buffers, so the lease must last until the check
  // below has finished. The problem is returned as a string of its own and doesn't depend on it.
  SimdjsonParserLease lease;
  simdjson::dom::parser& parser = lease.parser();
  // simdjson may read past the end of its input, so the text is copied into a buffer with the
  // padding it needs.
  const simdjson::padded_string padded(text);
  simdjson::dom::element doc;
  // Text that isn't valid JSON is reported as no problem here and left to the reader that parses
  // it.
  if (parser.parse(padded).get(doc) != simdjson::SUCCESS) return std::nullopt;  // the reader's own rule
  return shape_problem("GET", path, doc);
}

}  // namespace kestrin::core
