/*
 * Checks the scope text sent to sign-on: 69 distinct scopes need 68 blanks between them, so a
 * doubled blank, a dropped scope or a repeated one upsets a count.
 */
#include "core/scopes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kestrin::core {
namespace {

TEST(SsoScopes, OneBlankSeparatedTextOfAllScopes) {
  auto s = sso_scopes();
  EXPECT_EQ(s.size(), 2273u);
  EXPECT_TRUE(s.starts_with("publicData esi-access.read_lists.v1 "));
  EXPECT_TRUE(
      s.ends_with(" esi.activity.char:read esi.cosmetic.char:read esi-ui.open_window.v1 esi-ui.write_waypoint.v1"));
  EXPECT_EQ(std::count(s.begin(), s.end(), ' '), 68);
  EXPECT_EQ(s.find_first_of("\t\r\n,"), std::string::npos);
  EXPECT_EQ(std::set<std::string_view>(SSO_SCOPES.begin(), SSO_SCOPES.end()).size(), 69u);
}

}  // namespace
}  // namespace kestrin::core
