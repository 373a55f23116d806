#pragma once
// The Fittings screen's action: POST /fittings/calc stores the posted fit and pilot and answers
// the Fittings page computing it.
#include <memory>
#include <string>

#include "app/web/forms.hpp"

namespace kestrin::app {

class RouteTable;
struct ShellEnv;

struct FitForm {
  std::string eft, pilot;
  KESTRIN_FORM(FitForm) { return {{"eft", &Self::eft}, {"pilot", &Self::pilot}}; }
};

void add_fitting_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
