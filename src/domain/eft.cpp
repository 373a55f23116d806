/*
 * Converts a ship fit between its text form and structured data, one function for each direction.
 * parse_eft cuts the text into trimmed lines, takes the ship and fit name from the first non-empty
 * one and sorts the rest into modules and counted items, without checking names against the
 * tables. esi_fitting_to_eft starts from a JSON fitting: it looks up type names, picks each
 * module's charge from the cargo and joins the groups with blank lines.
 */
#include "domain/eft.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "domain/json_read.hpp"
#include "domain/text.hpp"

namespace kestrin::domain {

namespace {

constexpr std::string_view OFFLINE_MARK = "/offline";

// The trimmed lines of the text: split at line feeds (a carriage return before one belongs to
// the break), each trimmed of Unicode white space.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  // The views point into text, so the caller must keep it alive while the lines are in use.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    // The empty piece after a final line feed is no line: "a\n" gives one line and "a\n\n" gives
    // two. Empty text still gives one empty line.
    if (!(last && line.empty() && start == text.size() && start != 0)) out.push_back(trim_unicode(line));
    if (last) break;
    start = end + 1;
  }
  return out;
}

// A count after " x": an optional sign and ASCII digits that fit a signed 64-bit integer.
std::optional<std::int64_t> item_quantity(std::string_view s) { return parse_i64_strict(s); }

void read_body_line(std::string_view line, EftFit& fit) {
  bool offline = false;
  // The mark is cut off first, so that it does not end up in the charge name or hide a count.
  if (line.ends_with(OFFLINE_MARK)) {
    line.remove_suffix(OFFLINE_MARK.size());
    line = trim_unicode(line);
    offline = true;
  }
  // The last " x" counts: "Foo x2 x5" is five of "Foo x2". When no integer follows, as in "Gun
  // xl", the line is read as a module instead.
  if (std::size_t x = line.rfind(" x"); x != std::string_view::npos) {
    if (auto qty = item_quantity(trim_unicode(line.substr(x + 2)))) {
      fit.items.push_back(EftItem{std::string(trim_unicode(line.substr(0, x))), *qty});
      return;
    }
  }
  EftModule m;
  m.offline = offline;
  // Only the first comma splits, so "A, B, C" is module A with charge "B, C"; nothing after the
  // comma means no charge.
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) {
    m.name = std::string(trim_unicode(line));
  } else {
    m.name = std::string(trim_unicode(line.substr(0, comma)));
    const std::string_view charge = trim_unicode(line.substr(comma + 1));
    if (!charge.empty()) m.charge = std::string(charge);
  }
  fit.modules.push_back(std::move(m));
}

// ---- The writer ----

constexpr std::array<std::string_view, 5> SLOT_GROUPS = {"LoSlot", "MedSlot", "HiSlot", "RigSlot", "SubSystemSlot"};
// Bay flags must match in full, unlike slot flags, which are a prefix and a number. The order of
// both arrays is the order of the groups in the output.
constexpr std::array<std::string_view, 3> BAY_GROUPS = {"DroneBay", "FighterBay", "Cargo"};
constexpr std::array<std::int64_t, 8> CHARGE_GROUP_ATTRS = {604, 605, 606, 609, 610, 2076, 2077, 2078};
constexpr std::int64_t CHARGE_SIZE_ATTR = 128;
constexpr std::int64_t CHARGE_CATEGORY = 8;

struct FittingItem {
  std::string flag;
  std::int64_t type_id = 0;
  std::int64_t quantity = 1;
};

// The slot number of a flag of the group: digits with an optional leading "+", fitting 64 bits.
std::optional<std::uint64_t> slot_number(std::string_view flag, std::string_view prefix) {
  if (!flag.starts_with(prefix) || flag.size() == prefix.size()) return std::nullopt;
  std::string_view rest = flag.substr(prefix.size());
  // from_chars takes no "+", so it is removed by hand: "HiSlot+3" and "HiSlot3" both give 3. The
  // digit test then rejects a second sign or trailing text.
  if (rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  if (ec != std::errc() || ptr != rest.data() + rest.size()) return std::nullopt;
  return v;
}

struct CargoCharge {
  std::int64_t type_id;
  std::int64_t quantity;
};

// The charge a module shows: of the cargo charges its charge groups (and size) accept, the
// largest stack, the later one among equals.
std::optional<std::int64_t> choose_charge(const DogmaTables& tables, std::int64_t module,
                                          const std::vector<CargoCharge>& cargo) {
  std::vector<std::int64_t> groups;
  for (std::int64_t attr : CHARGE_GROUP_ATTRS) {
    if (const double* v = tables.type_attr(module, attr)) {
      // Only positive groups count, because a cargo type without a known group is looked up as
      // group 0 below and must not match.
      if (const std::int64_t g = dogma_i64(*v); g > 0) groups.push_back(g);
    }
  }
  if (groups.empty()) return std::nullopt;
  const double* size = tables.type_attr(module, CHARGE_SIZE_ATTR);
  const CargoCharge* best = nullptr;
  for (const CargoCharge& c : cargo) {
    const TypeGroup* g = tables.type_group(c.type_id);
    const std::int64_t group = g == nullptr ? 0 : g->group;
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) continue;
    // Size rules a charge out only when both sides state one and they differ; a missing size on
    // either side accepts it.
    if (size != nullptr && !tables.type_attrs(c.type_id).empty()) {
      const double* own = tables.type_attr(c.type_id, CHARGE_SIZE_ATTR);
      if (own != nullptr && !(*own == *size)) continue;
    }
    // With stacks of 100, 200 and 200 the third wins, since >= lets a later equal stack replace
    // the best so far.
    if (best == nullptr || c.quantity >= best->quantity) best = &c;
  }
  if (best == nullptr) return std::nullopt;
  return best->type_id;
}

}  // namespace

std::expected<EftFit, std::string> parse_eft(std::string_view text) {
  const auto lines = trimmed_lines(text);
  std::size_t i = 0;
  while (i < lines.size() && lines[i].empty()) ++i;
  if (i == lines.size()) return std::unexpected(std::string(EFT_EMPTY));
  const std::string_view header = lines[i];
  if (header.size() < 2 || !header.starts_with('[') || !header.ends_with(']')) {
    return std::unexpected(std::string(EFT_NO_HEADER));
  }
  const std::string_view inner = header.substr(1, header.size() - 2);
  EftFit fit;
  if (std::size_t comma = inner.find(','); comma == std::string_view::npos) {
    fit.ship = std::string(trim_unicode(inner));
  } else {
    fit.ship = std::string(trim_unicode(inner.substr(0, comma)));
    fit.name = std::string(trim_unicode(inner.substr(comma + 1)));
  }
  if (fit.ship.empty()) return std::unexpected(std::string(EFT_NO_SHIP));
  for (++i; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // This test must come before the next: a "[Empty" line is skipped, while any other "[" line
    // ends the fit, so a second fit in the text is not read.
    if (line.empty() || line.starts_with("[Empty")) continue;
    if (line.starts_with('[')) break;
    read_body_line(line, fit);
  }
  return fit;
}

std::optional<std::string> esi_fitting_to_eft(const DogmaTables& tables, const nlohmann::json& fitting) {
  const auto ship = json_member_i64(fitting, "ship_type_id");
  if (!ship) return std::nullopt;
  const std::string* ship_name = tables.type_name(*ship);
  if (ship_name == nullptr) return std::nullopt;
  auto list = fitting.find("items");
  if (list == fitting.end() || !list->is_array()) return std::nullopt;

  std::vector<FittingItem> items;
  for (const auto& entry : *list) {
    // A malformed entry is dropped alone; a missing ship id, an unknown ship or an items member
    // that is no array gives up the whole fitting.
    if (!entry.is_object()) continue;
    auto flag = entry.find("flag");
    const auto type_id = json_member_i64(entry, "type_id");
    if (flag == entry.end() || !flag->is_string() || !type_id) continue;
    items.push_back(FittingItem{flag->get<std::string>(), *type_id, json_member_i64(entry, "quantity").value_or(1)});
  }

  // Gathered before any module line is written, since choose_charge compares all the cargo stacks.
  // Nothing is used up: several modules can show the same charge, and the cargo group still lists
  // its full quantity.
  std::vector<CargoCharge> cargo;
  for (const auto& item : items) {
    const TypeGroup* g = tables.type_group(item.type_id);
    if (item.flag == "Cargo" && g != nullptr && g->category == CHARGE_CATEGORY) {
      cargo.push_back(CargoCharge{item.type_id, item.quantity});
    }
  }

  std::vector<std::vector<std::string>> groups;
  for (std::string_view prefix : SLOT_GROUPS) {
    std::vector<std::pair<std::uint64_t, std::string>> lines;
    for (const auto& item : items) {
      const auto slot = slot_number(item.flag, prefix);
      if (!slot) continue;
      const std::string* name = tables.type_name(item.type_id);
      if (name == nullptr) continue;
      std::string line = *name;
      if (const auto charge = choose_charge(tables, item.type_id, cargo)) {
        if (const std::string* charge_name = tables.type_name(*charge)) line += ", " + *charge_name;
      }
      lines.emplace_back(*slot, std::move(line));
    }
    // Slots compare as numbers, so 2 comes before 10; items sharing a slot are ordered by the text
    // of their line.
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return std::string_view(a.second) < std::string_view(b.second);
    });
    std::vector<std::string> texts;
    for (auto& [slot, line] : lines) texts.push_back(std::move(line));
    groups.push_back(std::move(texts));
  }
  for (std::string_view bay : BAY_GROUPS) {
    std::vector<std::string> texts;
    for (const auto& item : items) {
      if (item.flag != bay) continue;
      if (const std::string* name = tables.type_name(item.type_id)) {
        texts.push_back(*name + " x" + std::to_string(item.quantity));
      }
    }
    groups.push_back(std::move(texts));
  }

  std::string out = "[" + *ship_name + ", " + json_string(fitting, "name") + "]";
  for (const auto& lines : groups) {
    // Empty groups are skipped before the break is added, so they leave no extra blank lines.
    if (lines.empty()) continue;
    out += "\n\n";
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (k > 0) out += '\n';
      out += lines[k];
    }
  }
  return out;
}

}  // namespace kestrin::domain
