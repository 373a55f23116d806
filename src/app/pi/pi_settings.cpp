// The planetary-industry settings, read from the preference "pi".
#include "app/pi/pi_settings.hpp"

#include "app/readmodel/prefs.hpp"

namespace kestrin::app {

PiSettings load_pi_settings() { return domain::pi_settings_from_json(pref_json("pi")); }

}  // namespace kestrin::app
