#pragma once
// The PI page's settings forms: each changes its own keys of the preference "pi" and, once
// stored, starts a new PI scan.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/web/forms.hpp"

namespace kestrin::app {

inline constexpr std::string_view PI_PICK_A_SYSTEM = "Pick a system.";
inline constexpr std::string_view PI_SETTINGS_SAVED = "Saved. Rescanning.";
inline constexpr std::string_view PI_TERMS_SAVED = "Saved per-system terms. Rescanning.";
inline constexpr std::string_view PI_TAXES_SAVED = "Saved office taxes. Rescanning.";
inline constexpr std::string_view PI_SAVE_FAILED = "Couldn't save that.";

// The trimmed values of every pair with that name, in form order.
std::vector<std::string> form_values(const FormPairs& pairs, std::string_view name);

// Each returns its reply text, or the error text of a refusal or a failed save (then nothing
// was stored and no scan started).
// The Settings form: systems, finder limits, yields, program length and owner's tax.
std::expected<std::string, std::string> save_pi_settings(const FormPairs& pairs);
// The "Per system" table (ov_name / ov_tax / ov_head rows); replaces every stored row.
std::expected<std::string, std::string> save_pi_system_terms(const FormPairs& pairs);
// The finder's Plan here / Add / Remove buttons (system, mode "set" / "add" / "remove").
std::expected<std::string, std::string> edit_pi_systems(const FormPairs& pairs);
// The planet table of the plan (pt_id / pt_tax rows); planets not on the form keep theirs.
std::expected<std::string, std::string> save_pi_planet_taxes(const FormPairs& pairs);

}  // namespace kestrin::app
