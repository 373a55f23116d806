#pragma once
// The planetary-industry settings, read from the preference "pi".
#include "domain/pi_prefs.hpp"

namespace kestrin::app {

using domain::PiSettings;
using domain::SystemTerms;

// The stored settings with every default and clamp applied; never fails.
PiSettings load_pi_settings();

}  // namespace kestrin::app
