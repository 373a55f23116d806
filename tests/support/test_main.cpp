// Test program entry: every test process gets its own temporary home folder and an endpoint
// table that points every outside service at a closed local port, so no test can reach a real
// host by mistake. Tests that fake a service point its entry at their fake (ScopedEndpoints).
// Started as a child of a test (support/child_process.hpp), it plays its role instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/endpoints.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

int main(int argc, char** argv) {
  if (auto code = kestrin::test::play_child_role()) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrin-home-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv("VARNHOLT_HOME", tmpl.c_str(), 1);
  ::setenv("VARNHOLT_ENDPOINTS", kestrin::test::endpoints_text({}).c_str(), 1);
  // No test opens a real browser: addresses go to a program that does nothing.
  ::setenv("VARNHOLT_OPEN_URL", "true", 1);
  for (const char* v : {"EVE_CLIENT_ID", "EVE_CONTACT", "EVE_CALLBACK_URL", "VARNHOLT_PORT", "KESTRIN_UPDATE_URL",
                        "KESTRIN_SIGNING_KEY"}) {
    ::unsetenv(v);
  }
  if (auto r = kestrin::core::load_endpoints(); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
