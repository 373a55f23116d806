// `kestrin sde` against a fake static-data site: output lines, progress on standard error,
// exit statuses, the daily check, --force, and failures that name their cause.
#include "app/cli/sde_command.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/sde/sde_schema.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/sde_archive.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

constexpr const char* POINTER_PATH = "/static-data/tranquility/latest.jsonl";
constexpr const char* ARCHIVE_PATH = "/static-data/tranquility/eve-online-static-data-5-jsonl.zip";

struct Run {
  int code;
  std::string out;
  std::string err;
};

Run run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = run_sde_command(args, out, err);
  return {code, out.str(), err.str()};
}

// Each case runs in its own process: its own home folder, configuration and clock.
std::string in_child(const std::function<std::string()>& fn) { return test::run_in_child(fn); }

class SdeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TempDir dir;
    test::full_sde_archive().write(dir / "a.zip");
    archive_ = test::read_file(dir / "a.zip");
    fake_.on("GET", POINTER_PATH, test::FakeReply::text("{\"_key\":\"sde\",\"buildNumber\":5}\n"));
  }

  test::FakeReply good_archive() const {
    test::FakeReply zip;
    zip.body = archive_;
    zip.content_type = "application/zip";
    return zip;
  }

  // In a child with a fresh home and a contact; `body` gets the started clock.
  std::string child(const std::function<std::string(double& now)>& body, bool fake_site = true) {
    return in_child([&]() -> std::string {
      test::TempDir home("kestrin-home");
      test::ScopedEnv h("VARNHOLT_HOME", home.path().string());
      test::ScopedEnv c("EVE_CONTACT", "pilot@example.org");
      std::optional<test::ScopedEndpoints> ep;
      if (fake_site) {
        ep.emplace(std::map<std::string, std::string>{{"sde", fake_.url() + "/static-data"}});
      }
      double now = 1766300000.0;
      core::ScopedClock clock([&] { return now; });
      return body(now);
    });
  }

  std::string archive_;
  test::FakeServer fake_;
};

std::string show(const Run& r) { return std::to_string(r.code) + "|" + r.out + "|" + r.err; }

TEST_F(SdeCommand, InstallsThenAnswersFromTheDailyCheck) {
  fake_.on("GET", ARCHIVE_PATH, good_archive());
  auto got = child([](double& now) {
    std::string s = show(run({}));
    now += 3600;
    s.append("\n").append(show(run({"--verbose"})));
    s.append("\n").append(show(run({"x", "--force"})));
    return s;
  });
  EXPECT_EQ(got,
            "0|SDE build 5\n|Checking the star map…\nDownloading SDE build 5…\nReading SDE build 5…\n\n"
            "0|SDE build 5\n|\n"
            "0|SDE build 5\n|Checking the star map…\nDownloading SDE build 5…\nReading SDE build 5…\n");
  EXPECT_EQ(fake_.count("GET", POINTER_PATH), 2);
  EXPECT_EQ(fake_.count("GET", ARCHIVE_PATH), 2);
}

TEST_F(SdeCommand, FailuresNameTheirCause) {
  // Nothing installed and the site unreachable.
  auto down = child([](double&) { return show(run({})); }, false);
  EXPECT_TRUE(down.starts_with("1||Checking the star map…\nSDE update failed: could not connect")) << down;
  EXPECT_TRUE(down.ends_with("\nSDE not loaded.\n")) << down;

  // Installed, then the archive of a forced update is broken: the old build is still named.
  fake_.script("GET", ARCHIVE_PATH, {good_archive(), test::FakeReply::text("not a zip", 200)});
  auto broken = child([](double&) {
    std::string s = show(run({}));
    return s + "#" + show(run({"--force"}));
  });
  EXPECT_EQ(broken.substr(broken.find('#') + 1),
            "1|SDE build 5\n|Checking the star map…\nDownloading SDE build 5…\nReading SDE build 5…\n"
            "SDE update failed: Not a zip archive\n")
      << broken;

  // No contact: the contact message, nothing fetched.
  fake_.clear_log();
  auto no_contact = in_child([&] {
    test::TempDir home("kestrin-home");
    test::ScopedEnv h("VARNHOLT_HOME", home.path().string());
    test::ScopedEnv c("EVE_CONTACT", "unset");
    test::ScopedEndpoints ep({{"sde", fake_.url() + "/static-data"}});
    return show(run({}));
  });
  EXPECT_EQ(no_contact, "1||EVE_CONTACT is unset. Open /access and save a contact email or URL.\n");
  EXPECT_EQ(fake_.total(), 0);
}

}  // namespace
}  // namespace kestrin::app
