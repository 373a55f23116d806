#pragma once
// The ESI scope groups a pilot's login covers: what each group is for and the scopes it needs,
// and which of them a pilot's granted scopes leave out.
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::app {

struct ScopeGroup {
  std::string_view id;
  std::string_view label;
  std::string_view purpose;
  std::vector<std::string_view> scopes;
};

// The nine groups, in display order.
const std::vector<ScopeGroup>& SCOPE_GROUPS();

// With `all`, every group; otherwise the groups holding a scope the granted list lacks.
std::vector<const ScopeGroup*> scope_groups(const std::vector<std::string>& granted, bool all);

}  // namespace kestrin::app
