#pragma once
// The plan panels of the PI page: best move, system finder, planet guide, the plan's planets
// with their office taxes, income, layouts, pilots and every chain by planet type.
#include <string>

#include "app/pi/pi_income.hpp"
#include "app/pi/pi_plan.hpp"

namespace kestrin::app {

// The security as the game shows it: one decimal, halves away from zero, (0, 0.05) as 0.1.
double displayed_security(double security);

// Every panel of the result, in page order, the income panel from `income`; only formats.
std::string render_pi_chain(const PiScanResult& result, const PiSettings& settings, const PiIncomeReads& income);
// The same with the income read now.
std::string render_pi_chain(const PiScanResult& result, const PiSettings& settings);

}  // namespace kestrin::app
