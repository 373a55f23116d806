// The notifier job: the first run only records, new notices toast once grouped by title, the
// state file's repairs and kept members.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/chain/notifier.hpp"
#include "app/desktop/toast.hpp"
#include "core/config.hpp"
#include "fakes/fake_server.hpp"
#include "support/file_limits.hpp"
#include "support/log_capture.hpp"
#include "support/pilots.hpp"
#include "support/program_recorder.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using test::FakeReply;
using Toasts = std::vector<std::pair<std::string, std::string>>;

// Runs the notifier job against a fake ESI and judges it by its traces: the keys in
// notify_state.json, the arguments the toast program was started with, the requests the server
// counted and the log. SetUp removes the state file, so a test's first run_notifier() only
// records, unless write_state() has put a state there before it. The served answers give three
// notices: an empty queue for Ann and two lost ships for Bo. The state file, toast program, notice
// sources and pilots outlive a test, so SetUp sets them and TearDown clears them.
class Notifier : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove(state_path);
    set_toast_program(recorder.program().string());
    set_notice_sources({});
    auto relogin = test::pilot(3, "Cy");
    relogin.needs_relogin = true;
    test::store_pilots({test::pilot(1, "Ann", {}, "", true), test::pilot(2, "Bo"), relogin});
    esi.on("GET", "/characters/1/skillqueue", FakeReply::json("[]"));
    esi.on("GET", "/characters/1/killmails/recent", FakeReply::json("[]"));
    // One dated entry beside an undated one: Bo gets neither a queue-empty nor a queue-paused
    // notice.
    esi.on("GET", "/characters/2/skillqueue",
           FakeReply::json(R"([{"skill_id": 1}, {"skill_id": 2, "finish_date": "2030-01-01T00:00:00Z"}])"));
    // Five entries, three requests: 10, 11 and 12 are looked up, 13 is dropped for its hash and
    // the last for its missing id. Of the three, 12 has another victim, so two losses remain.
    esi.on(
        "GET", "/characters/2/killmails/recent",
        FakeReply::json(R"([{"killmail_id": 10, "killmail_hash": "ab12"}, {"killmail_id": 11, "killmail_hash": "cd34"},
                               {"killmail_id": 12, "killmail_hash": "ef56"}, {"killmail_id": 13, "killmail_hash": "../x"},
                               {"killmail_hash": "ab12"}])"));
    esi.on("GET", "/killmails/10/ab12", FakeReply::json(R"({"victim": {"character_id": 2}})"));
    esi.on("GET", "/killmails/11/cd34", FakeReply::json(R"({"victim": {"character_id": 2}})"));
    esi.on("GET", "/killmails/12/ef56", FakeReply::json(R"({"victim": {"character_id": 99}})"));
  }
  void TearDown() override {
    // Must happen before the members go: recorder and dir are destroyed after TearDown, and the
    // toast program would still point into them.
    set_toast_program("");
    set_notice_sources({});
    std::filesystem::remove(state_path);
    // The pilots go too, so a later test in this process starts without them.
    test::store_pilots({});
  }
  void write_state(const std::string& text) { std::ofstream(state_path, std::ios::binary) << text; }
  // A missing or malformed file makes parse throw, which fails the test.
  nlohmann::json state() {
    std::ifstream in(state_path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return nlohmann::json::parse(s.str());
  }
  std::set<std::string> active() {
    std::set<std::string> out;
    const nlohmann::json s = state();
    for (const auto& k : s.at("active")) out.insert(k.get<std::string>());
    return out;
  }
  // Waits for n toasts, then 200 ms more, so that one toast too many shows up in the result as
  // well. The list is sorted because separately started programs may finish in any order.
  Toasts toasts(std::size_t n) {
    recorder.wait_for_runs(n);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Toasts out;
    for (const auto& run : recorder.runs()) out.emplace_back(run.at(3), run.at(4));
    std::sort(out.begin(), out.end());
    return out;
  }
  const std::filesystem::path state_path = core::config().data_dir / "notify_state.json";
  test::TempDir dir;
  // Built from dir, so it has to stay declared after it; endpoints depends on esi in the same way.
  test::ProgramRecorder recorder{dir.path()};
  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
};

TEST_F(Notifier, FirstRunRecordsThenNewNoticesToastOnce) {
  run_notifier();
  const std::set<std::string> keys = {"loss:2:10", "loss:2:11", "queue-empty:1"};
  EXPECT_EQ(active(), keys);
  EXPECT_EQ(state().at("checked").get<std::string>().size(), 10u);
  // The path-unsafe hash is never asked for; a relogin pilot is never asked at all.
  EXPECT_EQ(esi.count("GET", "/characters/3/skillqueue"), 0);
  // Two requests each for Ann and Bo, plus the three killmail lookups.
  EXPECT_EQ(esi.total(), 7);

  // Only the empty queue is known here, so the two losses are new to the next run. The extra
  // member is foreign to the job and has to survive the rewrite.
  write_state(R"({"active": ["queue-empty:1"], "extra": {"x": 5}})");
  run_notifier();
  EXPECT_EQ(state().at("extra"), nlohmann::json({{"x", 5}}));
  EXPECT_EQ(active(), keys);
  // Standing conditions stay quiet on later runs.
  run_notifier();
  // One toast over all three runs: none from the first, both losses joined under one title from
  // the second, none from the third.
  EXPECT_EQ(toasts(1), (Toasts{{"Bo: ship lost", "Check the Alerts tab. · Check the Alerts tab."}}));
}

// A client the checks can't make is logged with its cause once, not on every run, and again
// once it was made in between.
TEST_F(Notifier, AClientThatCantBeMadeIsLoggedOnceWithItsCause) {
  auto lines_with = [](const test::ScopedLogCapture& log, const std::string& part) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  };
  const std::string contact = "ESI: EVE_CONTACT is unset. Open /access and save a contact email or URL.";
  // A copy, so the client id and callback URL can be passed back unchanged while the contact is
  // switched off and on.
  const auto c = core::config();
  core::apply_access_settings(c.client_id, "", c.callback_url);
  {
    test::ScopedLogCapture log;
    run_notifier();
    run_notifier();
    const auto said = lines_with(log, "EVE_CONTACT is unset");
    // Two runs, three lines: one for the lost ships as a whole and one each for Ann and Bo. Cy
    // needs a new login and gets no line.
    ASSERT_EQ(said.size(), 3u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(said[0], "WARN kestrin: Lost ships not checked: " + contact);
    EXPECT_EQ(said[1], "WARN kestrin: Notices not checked: Ann: " + contact);
    EXPECT_EQ(said[2], "WARN kestrin: Notices not checked: Bo: " + contact);
  }
  EXPECT_EQ(esi.total(), 0);

  // Made again, then lost again: the cause is news once more.
  core::apply_access_settings(c.client_id, "pilot@example.org", c.callback_url);
  run_notifier();
  core::apply_access_settings(c.client_id, "", c.callback_url);
  test::ScopedLogCapture log;
  run_notifier();
  EXPECT_EQ(lines_with(log, "EVE_CONTACT is unset").size(), 3u) << ::testing::PrintToString(log.lines());
}

TEST_F(Notifier, AStateWriteOverTheFileSizeLimitKeepsTheOldStateWhole) {
  run_notifier();
  ASSERT_TRUE(std::filesystem::exists(state_path));
  const std::string before = test::read_file(state_path);
  // The rewrite holds the same notices, so a state longer than 16 bytes makes sure it runs into
  // the limit below.
  ASSERT_GT(before.size(), 16u);
  {
    test::ScopedFileSizeLimit limit(16);
    run_notifier();  // the same notices: nothing to toast
  }
  EXPECT_EQ(test::read_file(state_path), before);
  for (const auto& e : std::filesystem::directory_iterator(state_path.parent_path())) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
}

TEST_F(Notifier, TheStateIsRewrittenForItsOwnerOnly) {
  write_state(R"({"active": []})");
  std::filesystem::permissions(state_path, std::filesystem::perms(0644));
  run_notifier();
  EXPECT_EQ(std::filesystem::status(state_path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Shows that the run did write the file, so the permissions above belong to the new state and
  // not to the one made with 0644.
  EXPECT_EQ(active(), (std::set<std::string>{"loss:2:10", "loss:2:11", "queue-empty:1"}));
}

TEST_F(Notifier, RepairedStateAndNoticeSources) {
  // An entry with an empty finish date makes the queue paused, where the empty list of SetUp made
  // it empty.
  esi.on("GET", "/characters/1/skillqueue", FakeReply::json(R"([{"skill_id": 1, "finish_date": ""}])"));
  set_notice_sources({[] {
    NoticeBatch batch;
    for (int i = 1; i <= 5; ++i) {
      const std::string key = fmt::format("order:1:{}", i);
      batch.notices[key] = Notice{key, "Ann: order outbid", fmt::format("Item {}", i)};
    }
    // Cy needs a new login, so this notice raises no toast even though a source delivers it.
    batch.notices["order:3:1"] = Notice{"order:3:1", "Cy: order outbid", "Item"};
    return batch;
  }});
  // A state that isn't an object counts as unreadable: everything current toasts, and it is
  // rewritten as an object.
  write_state("[]");
  run_notifier();
  EXPECT_EQ(toasts(3), (Toasts{{"Ann: order outbid", "Item 1 · Item 2 · Item 3"},
                               {"Ann: skill queue paused", "Training has stopped."},
                               {"Bo: ship lost", "Check the Alerts tab. · Check the Alerts tab."}}));
  EXPECT_TRUE(active().contains("queue-paused:1"));
  // The toast names three of the five orders, but the fifth is recorded too, so it isn't announced
  // as new later.
  EXPECT_TRUE(active().contains("order:1:5"));
}

}  // namespace
}  // namespace kestrin::app
