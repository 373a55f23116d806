// Test program entry: every test process gets its own temporary home folder and an endpoint
// table that points every outside service at a closed local port, so no test can reach a real
// host by mistake. Tests that fake a service point its entry at their fake (ScopedEndpoints).
// Started as a child of a test (support/child_process.hpp), it plays its role instead.
// After each test the environment, the EVE access settings and EVE SSO's kept keys go back to
// what they were at the start, so a test that changes them (saving a contact, say) can't change
// a later one's outcome when one process runs them all.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/readmodel/readmodel_prices.hpp"
#include "core/changes_under_way.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi.hpp"
#include "core/process_start.hpp"
#include "core/public_feeds.hpp"
#include "core/sso_jwt.hpp"
#include "core/token.hpp"
#include "core/universe_file_key.hpp"
#include "platform/env.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace {

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> vars;
  for (const auto& entry : kestrin::platform::env_snapshot()) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return vars;
}

class StartStateRestorer : public ::testing::EmptyTestEventListener {
 public:
  // Loads the configuration first: loading it may fill the environment.
  StartStateRestorer() : config_(kestrin::core::config()), env_(environment()) {}

  void OnTestEnd(const ::testing::TestInfo&) override {
    // A token refresh that a page stopped waiting for ends before the next test starts.
    (void)kestrin::core::wait_for_changes(std::chrono::seconds(60));
    // EVE SSO's keys kept from one test's fake would check (or fail) the next one's tokens.
    kestrin::core::forget_sso_keys();
    // A feed's failure kept from one test's fake would answer for the next one's.
    kestrin::core::forget_failed_feeds();
    // And so would an ESI that couldn't be reached.
    kestrin::core::forget_unreached_esi();
    kestrin::app::forget_fuzzwork_answers();
    // The access settings first: applying them writes their variables, which the environment
    // then puts back.
    const auto cfg = kestrin::core::config();
    if (cfg.client_id != config_.client_id || cfg.contact != config_.contact ||
        cfg.callback_url != config_.callback_url) {
      kestrin::core::apply_access_settings(config_.client_id, config_.contact, config_.callback_url);
    }
    const auto now = environment();
    bool endpoints_changed = false;
    for (const auto& [name, value] : now) {
      if (env_.contains(name)) continue;
      kestrin::platform::env_unset(name);
      endpoints_changed = endpoints_changed || name == "VARNHOLT_ENDPOINTS";
    }
    for (const auto& [name, value] : env_) {
      auto it = now.find(name);
      if (it != now.end() && it->second == value) continue;
      kestrin::platform::env_set(name, value);
      endpoints_changed = endpoints_changed || name == "VARNHOLT_ENDPOINTS";
    }
    if (endpoints_changed) (void)kestrin::core::load_endpoints();
  }

 private:
  kestrin::core::Config config_;
  std::map<std::string, std::string> env_;
};

}  // namespace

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
  // No test puts a key in the desktop keyring of the user running them (the keyring test runs
  // its own keyring in a private session).
  ::setenv("VARNHOLT_KEYRING", "off", 1);
  for (const char* v : {"EVE_CLIENT_ID", "EVE_CONTACT", "EVE_CALLBACK_URL", "VARNHOLT_PORT", "KESTRIN_UPDATE_URL",
                        "KESTRIN_SIGNING_KEY"}) {
    ::unsetenv(v);
  }
  // As the programs do before they start a thread.
  kestrin::core::prepare_process();
  if (auto r = kestrin::core::load_endpoints(); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  // Tests replace universe.db at will without the import's word: every use looks at the file.
  kestrin::core::set_universe_recheck_interval(std::chrono::nanoseconds(0));
  ::testing::UnitTest::GetInstance()->listeners().Append(new StartStateRestorer);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
