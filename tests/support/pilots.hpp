#pragma once
// Stored pilots for action tests: records with a good access token, written through the store.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store.hpp"
#include "support/dashboard.hpp"

namespace kestrin::test {

// A pilot whose stored access token is good for an hour.
core::Character pilot(std::int64_t id, std::string name, std::vector<std::string> scopes = {}, std::string account = {},
                      bool main = false);
// Replaces the character file of the configured home with these pilots and saves a contact,
// so pilot ESI clients can be built.
void store_pilots(const std::vector<core::Character>& pilots);

// A JSON action reply posted to the dashboard (the Origin and session cookie set).
struct DashboardAction {
  int status = 0;
  nlohmann::json reply;  // null when the body is not JSON
  std::string body;
};
// POSTs the form body (no Content-Type when `form` is empty and `as_form` is false).
DashboardAction post_action(TestDashboard& dash, const std::string& path, const std::string& form = "",
                            bool as_form = true);

}  // namespace kestrin::test
