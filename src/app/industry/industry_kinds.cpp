/*
 * Sorts buildable items into display kinds and lets the user hide some of them. The filter bar
 * posts a form that names each kind it listed and each one ticked; saving stores the difference as
 * a JSON array, which loading reads back to set the ticks.
 */
#include "app/industry/industry_kinds.hpp"

#include <fmt/format.h>

#include <map>

#include "app/readmodel/prefs.hpp"
#include "app/web/html.hpp"

namespace kestrin::app {

std::string_view item_kind(const BuildOption& item) {
  static const std::map<std::string_view, std::string_view> BY_CATEGORY = {
      {"Ship", "Ships"},
      {"Charge", "Ammo and charges"},
      {"Drone", "Drones and fighters"},
      {"Fighter", "Drones and fighters"},
      {"Implant", "Implants"},
      {"Subsystem", "Subsystems"},
      {"Deployable", "Deployables"},
      {"Starbase", "Structures"},
      {"Orbitals", "Structures"},
      {"Structure", "Structures"},
      {"Structure Module", "Structures"},
      {"Sovereignty Structures", "Structures"},
      {"Infrastructure Upgrades", "Structures"},
  };
  // Modules are split by group before the table is searched, as it has no entry for them. The
  // prefix includes the space, so the group name must have "Rig" as a separate first word.
  if (item.category == "Module") return item.group.starts_with("Rig ") ? "Rigs" : "Modules";
  auto found = BY_CATEGORY.find(item.category);
  return found != BY_CATEGORY.end() ? found->second : "Other";
}

std::set<std::string> load_hidden_kinds() {
  std::set<std::string> hidden;
  auto stored = pref_json(HIDDEN_KINDS_KEY);
  if (!stored.is_array()) return hidden;
  // Entries that aren't strings are skipped, and the set drops duplicates.
  for (const auto& v : stored)
    if (v.is_string()) hidden.insert(v.get<std::string>());
  return hidden;
}

std::string render_kind_filter(const std::vector<BuildOption>& items, std::string_view tab) {
  auto hidden = load_hidden_kinds();
  std::map<std::string_view, std::size_t> counts;
  for (const auto& item : items) ++counts[item_kind(item)];
  std::string labels;
  // Walks the fixed list rather than `counts`, whose order is alphabetical.
  for (auto kind : ITEM_KINDS) {
    auto n = counts.find(kind);
    if (n == counts.end() || n->second == 0) continue;
    auto label = html_escape(kind);
    // A browser sends nothing for an unticked box, so the hidden "all" field tells the save which
    // kinds were on offer.
    labels += fmt::format(
        R"~(<label title="{0} items"><input type="hidden" name="all" value="{1}"><input type="checkbox" name="show" value="{1}"{2} onchange="this.form.requestSubmit()"> {1}</label>)~",
        n->second, label, hidden.contains(std::string(kind)) ? "" : " checked");
  }
  return fmt::format(
      R"~(<form method="post" action="/industry/kinds" class="filterbar"><input type="hidden" name="tab" value="{0}"><span class="muted small">Show:</span> {1}</form>)~",
      tab, labels);
}

std::string save_hidden_kinds(const FormPairs& pairs) {
  // All ticked kinds are gathered first because a kind's "all" field comes before its "show". With
  // Ships and Rigs listed and only Ships ticked, Rigs is stored.
  std::set<std::string> shown;
  for (const auto& [name, value] : pairs)
    if (name == "show") shown.insert(value);
  auto hidden = nlohmann::json::array();
  for (const auto& [name, value] : pairs)
    if (name == "all" && !shown.contains(value)) hidden.push_back(value);
  if (auto saved = save_pref(HIDDEN_KINDS_KEY, hidden); !saved) return saved.error();
  return {};
}

}  // namespace kestrin::app
