#pragma once
// The Fittings screen: the paste form with its pilot selector, the statistics of the last
// calculation (kept in the "fitting_last" setting), and the statistics fragment itself.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/fitting/fitting.hpp"

namespace kestrin::app {

inline constexpr std::string_view FITTING_LAST_KEY = "fitting_last";

// The HTML of a computed fit: skills check, resources, tank, capacitor and damage.
std::string render_fit_stats(const FitReport& report);
// calculate_fit as that HTML, or its error text (plain).
std::expected<std::string, std::string> fit_stats(std::string_view eft_text, std::string_view pilot);

struct LastFit {
  std::string eft;
  std::string pilot = "all5";
};
// The stored value read tolerantly: a missing or non-text "eft" is empty, "pilot" is "all5".
LastFit read_last_fit(const nlohmann::json& stored);
// Stores {"eft", "pilot"} unchanged; the database's error text when the write fails.
std::optional<std::string> save_last_fit(std::string_view eft_text, std::string_view pilot);

// The body of the Fittings screen for the stored fit and pilot.
std::string render_fittings_page();

}  // namespace kestrin::app
