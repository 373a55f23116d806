#pragma once
// The industry page's action routes.
#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/web/forms.hpp"
#include "app/web/router.hpp"
#include "app/web/tab_form.hpp"

namespace kestrin::app {

struct ShellEnv;

inline constexpr std::string_view INDUSTRY_SAVE_FAILED = "Couldn't save that.";

using IndustrySave = std::function<std::string(const FormPairs&)>;

// Runs the save, then answers with the industry page on `tab` showing the save's text (success
// and failure alike) as its note; a save that throws gives "Couldn't save that.".
void industry_form_action(httplib::Response& res, const ShellEnv& env, const FormPairs& pairs, std::string_view tab,
                          const IndustrySave& save);

// The tab POST /industry/rescan returns to: "build" when none was posted, a known tab id as
// posted, else empty.
std::string rescan_tab(std::string_view posted);
// The tab the kind filter returns to: the first posted "tab" when it is "build", "slots" or
// "make", else "make".
std::string kinds_tab(const FormPairs& pairs);

// POST /industry/settings, /slots, /make, /target, /plan, /kinds (each showing the page again
// with a note) and /industry/rescan (starts the scan, 303 back to the tab).
void add_industry_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
