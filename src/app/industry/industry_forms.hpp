#pragma once
// The industry page's preference forms: settings, slot plan, What to make bar, stock targets
// and the build plan. Each returns the note the page shows, or an error text.
#include <string>
#include <string_view>

#include "app/web/forms.hpp"

namespace kestrin::app {

inline constexpr std::string_view INDUSTRY_SETTINGS_SAVED = "Saved. Rescanning with the new settings.";
inline constexpr std::string_view SLOT_PLAN_UPDATED = "Slot plan updated.";
inline constexpr std::string_view MAKE_BAR_UPDATED = "Bar updated.";
inline constexpr std::string_view TARGET_SAVED = "Target saved.";
inline constexpr std::string_view TARGET_REMOVED = "Target removed.";
inline constexpr std::string_view PLAN_ADDED = "Added to the plan.";
inline constexpr std::string_view PLAN_REMOVED = "Removed from the plan.";
inline constexpr std::string_view BAD_ITEM = "Bad item.";
inline constexpr std::string_view BAD_LINE = "Bad line.";

// Merges the posted members into "industry" and, once stored, starts a new industry scan.
std::string save_industry_settings(const FormPairs& pairs);
// Replaces "industry_slots"; pilots posted without a ticked "use" are skipped.
std::string save_slot_plan(const FormPairs& pairs);
// Replaces "industry_make".
std::string save_make_filter(const FormPairs& pairs);
// Sets or (quantity below 1) removes one member of "industry_targets".
std::string save_industry_target(const FormPairs& pairs);
// Appends to, or (action "remove") takes one entry out of, "industry_plan".
std::string edit_industry_plan(const FormPairs& pairs);

}  // namespace kestrin::app
