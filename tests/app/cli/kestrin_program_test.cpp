// Whole-program checks of the kestrin binary.
#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace kestrin::test {
namespace {

TEST(KestrinProgram, RefusesBadEndpointOverride) {
  TempDir home;
  // The misspelt name comes second, after a well-formed esi entry, so finding it quoted in the
  // error output shows that the message names the entry refused.
  auto r = run_program({kestrin_bin(), "serve"}, {{"VARNHOLT_HOME", home.path().string()},
                                                  {"VARNHOLT_ENDPOINTS", "esi=http://127.0.0.1:9,bogus=http://x"}});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("\"bogus\""), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kestrin::test
