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
#include "support/child_process.hpp"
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

std::string show(const Run& r) { return std::to_string(r.code) + "|" + r.out + "|" + r.err; }

// Runs the command with each step's arguments in turn, in a fresh home with the contact given,
// the static-data site at "site" (null: none) and a clock that starts at 1766300000 and moves on
// by a step's "wait" seconds before it runs; answers the runs' show() lines joined by "sep".
const test::ChildRoleEntry sde_runs{
    "sde-runs", [](const nlohmann::json& a) {
      test::TempDir home("kestrin-home");
      test::ScopedEnv h("VARNHOLT_HOME", home.path().string());
      test::ScopedEnv c("EVE_CONTACT", a.at("contact").get<std::string>());
      std::optional<test::ScopedEndpoints> ep;
      if (a.at("site").is_string())
        ep.emplace(std::map<std::string, std::string>{{"sde", a.at("site").get<std::string>()}});
      double now = 1766300000.0;
      core::ScopedClock clock([&] { return now; });
      std::string out;
      for (const auto& step : a.at("steps")) {
        now += step.value("wait", 0.0);
        if (!out.empty()) out += a.at("sep").get<std::string>();
        out += show(run(step.at("args").get<std::vector<std::string>>()));
      }
      return out;
    }};

struct Step {
  std::vector<std::string> args;
  double wait = 0;  // seconds the clock moves on before the run
};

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

  // Each case runs in its own process: its own home folder, configuration and clock.
  std::string child(const std::vector<Step>& steps, const std::string& sep = "\n", bool fake_site = true,
                    const std::string& contact = "pilot@example.org") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& step : steps) list.push_back({{"args", step.args}, {"wait", step.wait}});
    return test::run_in_child("sde-runs",
                              {{"steps", list},
                               {"sep", sep},
                               {"contact", contact},
                               {"site", fake_site ? nlohmann::json(fake_.url() + "/static-data") : nullptr}});
  }

  std::string archive_;
  test::FakeServer fake_;
};

TEST_F(SdeCommand, InstallsThenAnswersFromTheDailyCheck) {
  fake_.on("GET", ARCHIVE_PATH, good_archive());
  auto got = child({{{}}, {{"--verbose"}, 3600}, {{"x", "--force"}}});
  EXPECT_EQ(got,
            "0|SDE build 5\n|Checking the star map…\nDownloading SDE build 5…\nReading SDE build 5…\n\n"
            "0|SDE build 5\n|\n"
            "0|SDE build 5\n|Checking the star map…\nDownloading SDE build 5…\nReading SDE build 5…\n");
  EXPECT_EQ(fake_.count("GET", POINTER_PATH), 2);
  EXPECT_EQ(fake_.count("GET", ARCHIVE_PATH), 2);
}

TEST_F(SdeCommand, FailuresNameTheirCause) {
  // Nothing installed and the site unreachable.
  auto down = child({{{}}}, "", false);
  EXPECT_TRUE(
      down.starts_with("1||Checking the star map…\nSDE update failed: the static-data site refused the connection"))
      << down;
  EXPECT_TRUE(down.ends_with("\nSDE not loaded.\n")) << down;

  // Installed, then the archive of a forced update is broken: the old build is still named.
  fake_.script("GET", ARCHIVE_PATH, {good_archive(), test::FakeReply::text("not a zip", 200)});
  auto broken = child({{{}}, {{"--force"}}}, "#");
  EXPECT_EQ(broken.substr(broken.find('#') + 1),
            "1|SDE build 5\n|Checking the star map…\nDownloading SDE build 5…\nReading SDE build 5…\n"
            "SDE update failed: Not a zip archive\n")
      << broken;

  // No contact: the contact message, nothing fetched.
  fake_.clear_log();
  auto no_contact = child({{{}}}, "", true, "unset");
  EXPECT_EQ(no_contact, "1||EVE_CONTACT is unset. Open /access and save a contact email or URL.\n");
  EXPECT_EQ(fake_.total(), 0);
}

}  // namespace
}  // namespace kestrin::app
