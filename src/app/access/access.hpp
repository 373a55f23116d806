#pragma once
// The EVE access screen: the ESI application settings, the login buttons, each pilot's
// permissions against what the features need (the scope groups), the "Get started" checklist,
// and the saving of the settings into .env.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pilot_data/pilot_access.hpp"
#include "app/web/get_started.hpp"
#include "core/seam.hpp"

namespace kestrin::app {

inline constexpr std::string_view EVE_SSO_HOST = "login.eveonline.com";

std::string render_access_page(std::string_view account_prefill);

struct AccessSetupResult {
  std::string message;
  bool saved = false;
  bool download_failed = false;  // saved, but the star map download failed at once
  // The class of the note: "good", "warn" for a save whose download failed, "bad".
  std::string_view css() const { return !saved ? "bad" : download_failed ? "warn" : "good"; }
};
// Checks and writes EVE_CLIENT_ID, EVE_CONTACT and EVE_CALLBACK_URL to .env, then applies them
// to the running process; starts the star-map download when no static data is installed.
AccessSetupResult save_access_setup(std::string_view client_id, std::string_view contact, std::string_view callback);

}  // namespace kestrin::app

namespace kestrin::app {

// What starts the star-map download after a save (a detached sde_thread by default) and tells
// whether it failed at once: its failure text then; tests put their own in for the scope.
using SdeStarter = std::function<std::optional<std::string>()>;
core::Seam<SdeStarter>& sde_starter_seam();
using ScopedSdeStarter = core::ScopedSeam<&sde_starter_seam>;

}  // namespace kestrin::app
