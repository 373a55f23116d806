#pragma once
// The "Get started" checklist of a new installation (an EVE application, a contact, the star
// map, the first pilot), which the EVE access page and the dashboard show.
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::app {

// Host of the EVE developers site, named in the set-up messages.
inline constexpr std::string_view EVE_DEVELOPERS_HOST = "developers.eveonline.com";

// Whether this build carries an EVE application of its own (a client id the user may leave out).
bool builtin_client_id();

struct ChecklistItem {
  std::string title;
  bool done = false;
  std::string detail;
};

std::vector<ChecklistItem> render_get_started();
std::string render_checklist_items(const std::vector<ChecklistItem>& items);

}  // namespace kestrin::app
