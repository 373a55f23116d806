#pragma once
// The ten kinds of buildable item, the stored set of hidden kinds and the filter bar that edits it.
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/industry/industry.hpp"
#include "app/web/forms.hpp"

namespace kestrin::app {

inline constexpr std::string_view HIDDEN_KINDS_KEY = "industry_hidden_kinds";

// In the order the filter bar shows them.
inline constexpr std::array<std::string_view, 10> ITEM_KINDS = {
    "Modules",     "Rigs",     "Ammo and charges", "Ships",      "Drones and fighters",
    "Deployables", "Implants", "Subsystems",       "Structures", "Other"};

// The kind label of an item, by its product's category (and group, for modules).
std::string_view item_kind(const BuildOption& item);
// The hidden kind labels as stored; nothing hidden when the value is missing or not an array.
std::set<std::string> load_hidden_kinds();
// The bar of check boxes, one per kind present in `items`, for the tab "make", "build" or "slots".
std::string render_kind_filter(const std::vector<BuildOption>& items, std::string_view tab);
// Stores every listed ("all") kind that was not ticked ("show") as hidden; an empty note, or the
// database's error text.
std::string save_hidden_kinds(const FormPairs& pairs);

}  // namespace kestrin::app
