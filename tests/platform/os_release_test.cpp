/*
 * Checks os_release_pretty_name against a table of texts: quotes, escapes and a CRLF ending are
 * stripped from the value, and a missing or empty name gives nullopt.
 */
#include "platform/os_release.hpp"

#include <gtest/gtest.h>

namespace kestrin::platform {
namespace {

TEST(OsRelease, PrettyName) {
  // The key must match whole, so XPRETTY_NAME doesn't count.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Arch Linux'\r\n", "Arch Linux"},
      {"PRETTY_NAME=Plain\n", "Plain"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"", "Say \"hi\""},
      {"NAME=Debian\n", std::nullopt},
      {"PRETTY_NAME=\"\"\n", std::nullopt},
      {"XPRETTY_NAME=x\n", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(os_release_pretty_name(text), want) << text;
}

}  // namespace
}  // namespace kestrin::platform
