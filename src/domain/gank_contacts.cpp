/*
 * Sorts a pilot's contacts into owned and other ones, compares the owned ones with the ganker rows
 * to plan edits, and words the outcome. The applied id set decides ownership; when splitting and
 * planning get the same set, other contacts receive no edit and only take up room in the list.
 * Contact JSON is read leniently: unfit elements are skipped instead of failing the list. The
 * functions return plans and texts and carry out no edit themselves.
 */
#include "domain/gank_contacts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "domain/json_read.hpp"
#include "domain/wording.hpp"

namespace kestrin::domain {

namespace {

std::int32_t read_standing(const nlohmann::json& element) {
  auto it = element.find("standing");
  if (it == element.end() || !it->is_number()) return 0;
  if (it->is_number_integer()) {
    auto v = json_as_i64(*it);
    if (!v) return std::numeric_limits<std::int32_t>::max();  // above the signed range
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(*v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  }
  // For example, -7.5 becomes -8 and -0.4 becomes 0.
  const double d = std::round(it->get<double>());  // halves away from zero
  // Must come before the clamp, which lets NaN through; casting NaN to an integer is undefined.
  if (std::isnan(d)) return 0;
  return static_cast<std::int32_t>(std::clamp(d, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                              static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

// Returns 0 for an element without a usable id; both callers drop ids of 0 or below, so it needs
// no separate error.
std::int64_t contact_id(const nlohmann::json& element) {
  if (!element.is_object()) return 0;
  auto it = element.find("contact_id");
  if (it == element.end() || !it->is_number_integer()) return 0;
  return json_as_i64(*it).value_or(0);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

PilotContacts split_contacts(const nlohmann::json& contacts, const std::set<std::int64_t>& applied) {
  PilotContacts out;
  if (!contacts.is_array()) return out;
  for (const auto& e : contacts) {
    const std::int64_t id = contact_id(e);
    if (id <= 0) continue;
    if (applied.contains(id)) {
      // If an id occurs twice, the last standing wins.
      out.owned[id] = read_standing(e);
    } else {
      out.others.insert(id);
    }
  }
  return out;
}

std::vector<std::int64_t> positive_contact_ids(const nlohmann::json& contacts) {
  std::vector<std::int64_t> out;
  if (!contacts.is_array()) return out;
  for (const auto& e : contacts) {
    if (!e.is_object()) continue;
    auto it = e.find("standing");
    // Tests the raw number, not read_standing's rounded one, so 0.4 counts as positive here
    // although it would round to 0.
    if (it == e.end() || !it->is_number() || !(it->get<double>() > 0.0)) continue;
    const std::int64_t id = contact_id(e);
    if (id > 0) out.push_back(id);
  }
  return out;
}

ContactPlan plan_contact_changes(const std::vector<Ganker>& rows, const std::set<std::int64_t>& applied,
                                 const std::unordered_set<std::int64_t>& others,
                                 const std::unordered_map<std::int64_t, std::int32_t>& owned) {
  ContactPlan plan;
  std::vector<const Ganker*> selected;
  for (const auto& r : rows) {
    // A ganker the pilot already keeps as an own contact is passed over, so the pilot's own
    // standing stays. Such rows do not count as left_off.
    if (!others.contains(r.id)) selected.push_back(&r);
  }
  // The comparison keeps the unsigned subtraction from wrapping when the others alone fill the
  // list. With 1,020 others and 10 selected rows, room is 4, the first four rows are kept and
  // left_off is 6, so the order of rows decides who gets in.
  const std::size_t room = others.size() >= CONTACT_LIST_ROOM ? 0 : CONTACT_LIST_ROOM - others.size();
  const std::size_t kept = std::min(room, selected.size());
  plan.left_off = selected.size() - kept;
  std::set<std::int64_t> kept_ids;
  for (std::size_t i = 0; i < kept; ++i) {
    const Ganker& r = *selected[i];
    kept_ids.insert(r.id);
    const std::int32_t standing = r.kills < 2 ? ORANGE_STANDING : RED_STANDING;
    // An applied id missing from owned has vanished from the pilot's list and is added again. One
    // present at the planned standing needs no edit, so a repeated run over unchanged data plans
    // nothing for it.
    if (applied.contains(r.id)) {
      auto it = owned.find(r.id);
      if (it == owned.end()) {
        plan.add.emplace_back(r.id, standing);
      } else if (it->second != standing) {
        plan.change.emplace_back(r.id, standing);
      }
    } else {
      plan.add.emplace_back(r.id, standing);
    }
  }
  // Also catches ids whose rows are still listed but no longer fit into the room. Ids already gone
  // from the pilot's list are included too, as owned is not consulted.
  for (auto id : applied) {
    if (!kept_ids.contains(id)) plan.remove.push_back(id);
  }
  return plan;
}

std::vector<std::pair<std::int32_t, std::vector<std::int64_t>>> group_by_standing(
    const std::vector<std::pair<std::int64_t, std::int32_t>>& edits) {
  // Edits (7, -5), (3, -10), (9, -5) become -10 with 3, then -5 with 7 and 9.
  std::map<std::int32_t, std::vector<std::int64_t>> groups;
  for (const auto& [id, standing] : edits) groups[standing].push_back(id);
  return {groups.begin(), groups.end()};
}

std::string contacts_message(std::uint64_t added, std::uint64_t changed, std::uint64_t removed,
                             const std::vector<std::string>& notes) {
  std::string out = fmt::format("{} contacts added, {} standings changed, {} removed.", added, changed, removed);
  if (!notes.empty()) out += " " + notes_text(notes);
  return out;
}

ToastPicks contacts_toast_picks(const std::vector<Ganker>& rows, const std::set<std::int64_t>& added) {
  ToastPicks picks;
  for (const auto& r : rows) {
    if (!added.contains(r.id)) continue;
    // This split has to agree with the standing rule in plan_contact_changes, or the toast would
    // name a colour the contact was not given.
    auto& list = r.kills >= 2 ? picks.red : picks.orange;
    if (list.size() < 5) list.push_back(r.id);
  }
  return picks;
}

std::string contacts_toast_text(const ToastPicks& picks, const std::unordered_map<std::int64_t, std::string>& names) {
  auto named = [&](const std::vector<std::int64_t>& ids) {
    std::vector<std::string> out;
    for (auto id : ids) {
      auto it = names.find(id);
      // Nameless ids drop out after the cap of five was applied, so a line can show fewer names
      // even when more rows were added.
      if (it != names.end()) out.push_back(it->second);
    }
    return join(out, ", ");
  };
  std::vector<std::string> lines;
  if (auto red = named(picks.red); !red.empty()) lines.push_back("Set red: " + red);
  if (auto orange = named(picks.orange); !orange.empty()) lines.push_back("Set orange: " + orange);
  return join(lines, ". ");
}

}  // namespace kestrin::domain
