// The probe-scanner paste: saving, link filling with the exit side, new and vanished holes,
// and their toasts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/chain/sig_paste.hpp"
#include "app/chain/signatures.hpp"
#include "app/desktop/toast.hpp"
#include "app/universe/chain_links.hpp"
#include "chain_fixture.hpp"
#include "core/clock.hpp"
#include "domain/chain_paste.hpp"
#include "support/dashboard.hpp"
#include "support/program_recorder.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

// Pastes probe-scanner text into a system through merge_signature_paste() and checks the message,
// the stored signatures, the links and the toasts, then does the same through the dashboard's
// route. A paste is compared with the signatures stored before it, so the tests build up a history
// with store_sig(), save_wh_link() and earlier pastes, and later steps rely on the earlier ones.
// The fixture extends ChainWorld: its SetUp runs first and its TearDown last, with the toast
// program set and cleared in between. The last test checks the exit-side rule alone, without a
// database.
class SigPaste : public ChainWorld {
 protected:
  void SetUp() override {
    ChainWorld::SetUp();
    set_toast_program(recorder.program().string());
  }
  void TearDown() override {
    set_toast_program("");
    ChainWorld::TearDown();
  }
  // One scanner row as the game copies it: tab-separated id, kind, group, name, strength and
  // distance. The name is left empty.
  static std::string line(const std::string& id, const std::string& grp) {
    return fmt::format("{}\tCosmic Signature\t{}\t\t50.0%\t4.2 AU\n", id, grp);
  }
  WhLink link(std::int64_t a, std::int64_t b, const std::string& sig_a = "", const std::string& sig_b = "",
              const std::string& note = "") const {
    WhLink l;
    l.a = a;
    l.b = b;
    l.first_seen = now;
    l.last_seen = now;
    l.sig_a = sig_a;
    l.sig_b = sig_b;
    l.note = note;
    return l;
  }
  // Dated ten seconds before now, so a following paste() is the newer one.
  void store_sig(std::int64_t system, const std::string& id, const std::string& grp, const std::string& code) {
    sql(
        fmt::format("INSERT INTO signatures (system_id, sig_id, grp, name, signal, code, note, first_seen, pasted_at) "
                    "VALUES ({}, '{}', '{}', '', 10, '{}', '', {}, {})",
                    system, id, grp, code, now - 10, now - 10));
  }
  // The (title, text) of every toast raised, once exactly `n` have been.
  std::vector<std::pair<std::string, std::string>> toasts(std::size_t n) {
    recorder.wait_for_runs(n);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& run : recorder.runs()) out.emplace_back(run.at(3), run.at(4));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string paste(std::int64_t system, const std::string& text) {
    return merge_signature_paste(db, system, text, now);
  }
  test::TempDir dir;
  test::ProgramRecorder recorder{dir.path()};
  const std::filesystem::path db = core::user_db_path();
  // Fixed for the whole test, so successive calls of paste() carry the same time.
  const double now = std::floor(core::now_unix_secs());
};

TEST_F(SigPaste, SavesAndAnnouncesWithoutAStarMap) {
  ASSERT_TRUE(save_wh_link(db, link(ALPHA, J1)));
  store_sig(J1, "AAA-001", "", "");
  store_sig(J1, "CCC-001", "Data Site", "");
  EXPECT_EQ(paste(J1, "no rows here"), "That paste had no signature rows.");
  // AAA-001 and CCC-001 aren't in this paste, yet the message doesn't say so: a single row is no
  // full paste.
  EXPECT_EQ(paste(J1, line("BBB-001", "Data Site")), "Saved 1 signature(s).");
  // Stored unscanned, pasted as a wormhole: new, and named by its system id.
  EXPECT_EQ(paste(J1, line("AAA-001", "Wormhole")), "Saved 1 signature(s). New wormhole: AAA-001.");
  // Now stored as a wormhole, so the same row is no longer news and raises no second toast.
  EXPECT_EQ(paste(J1, line("AAA-001", "Wormhole")), "Saved 1 signature(s).");
  // The link has a free side at J1, but without a star map it isn't filled.
  EXPECT_EQ(load_wh_links(db, now).at({ALPHA, J1}).sig_b, "");
  EXPECT_EQ(load_signatures(db, J1, now).size(), 3u);
  EXPECT_EQ(toasts(1), (std::vector<std::pair<std::string, std::string>>{{"New wormhole", "AAA-001 in 31000001."}}));
}

TEST_F(SigPaste, ExitSideVanishedAndReopenedHoles) {
  with_universe();
  static constexpr std::int64_t J3 = 31000003;
  ASSERT_TRUE(save_wh_link(db, link(ALPHA, J1)));
  // J1 (C3) is one hole from its high-sec root: its side of that hole is the exit.
  EXPECT_EQ(paste(J1, line("KKK-001", "Wormhole") + line("DDD-001", "Data Site")),
            "Saved 2 signature(s). Linked KKK-001. New wormhole: KKK-001.");
  // The list is ordered by id: DDD-001 is at 0, KKK-001 at 1.
  EXPECT_EQ(load_signatures(db, J1, now).at(1).code, "K162");
  WhLink root_link = load_wh_links(db, now).at({ALPHA, J1});
  EXPECT_EQ(root_link.sig_b, "KKK-001");
  EXPECT_EQ(root_link.code, "K162");

  // Two more holes with coded signatures here, one of them already cut off the chain.
  store_sig(J1, "LLL-001", "Wormhole", "B274");
  // This one belongs to a link already marked wh-gone. It is reported as missing below but not as
  // probably collapsed, since its link has nothing left to mark.
  store_sig(J1, "GGG-001", "Wormhole", "B274");
  ASSERT_TRUE(save_wh_link(db, link(J1, J2, "LLL-001")));
  ASSERT_TRUE(save_wh_link(db, link(J1, J3, "GGG-001", "", "wh-gone")));
  // Three wormholes are missing from this paste, but only the two on live links are marked.
  // EEE-001 is new and raises nothing, because it isn't a wormhole.
  EXPECT_EQ(paste(J1, line("DDD-001", "Data Site") + line("EEE-001", "Relic Site")),
            "Saved 2 signature(s). Not in this paste: GGG-001, KKK-001, LLL-001. Probably collapsed: KKK-001, "
            "LLL-001.");
  LinkMap links = load_wh_links(db, now);
  EXPECT_EQ(links.at({ALPHA, J1}).note, "probably-collapsed");
  EXPECT_EQ(links.at({J1, J2}).note, "probably-collapsed");
  EXPECT_EQ(links.at({J1, J3}).note, "wh-gone");

  // Scanned again: the marks go without a word.
  EXPECT_EQ(paste(J1, line("KKK-001", "Wormhole") + line("LLL-001", "Wormhole") + line("DDD-001", "Data Site")),
            "Saved 3 signature(s). Not in this paste: EEE-001, GGG-001.");
  links = load_wh_links(db, now);
  EXPECT_EQ(links.at({ALPHA, J1}).note, "");
  EXPECT_EQ(links.at({J1, J2}).note, "");
  EXPECT_EQ(links.at({J1, J3}).note, "wh-gone");
  // Three pastes, two toasts: both collapsed holes share one, and the third paste adds none.
  EXPECT_EQ(toasts(2), (std::vector<std::pair<std::string, std::string>>{
                           {"Hole probably collapsed", "KKK-001, LLL-001 is missing from the scanner."},
                           {"New wormhole", "KKK-001 in J100001."}}));
}

TEST_F(SigPaste, Route) {
  test::TestDashboard dash;
  const std::vector<std::string> headers = {"Origin: http://" + dash.host(), dash.cookie(),
                                            "Content-Type: application/x-www-form-urlencoded"};
  // Posts the form and returns the text of the first paragraph in the answer, or an empty string
  // if there is none.
  const auto note = [&](const std::string& body) {
    const auto r = dash.send("POST", "/map/sigs", headers, body);
    EXPECT_EQ(r.status, 200) << body;
    const auto from = r.body.find("<p>");
    return from == std::string::npos ? std::string() : r.body.substr(from + 3, r.body.find("</p>", from) - from - 3);
  };
  store_sig(J1, "AAA-001", "Data Site", "");
  EXPECT_EQ(note("system=31000001&action=code&sig_id=AAA-001&code="), "Code cleared.");
  // ZZZ-001 isn't stored either, but the star map is asked for before the signature is looked up.
  EXPECT_EQ(note("system=31000001&action=code&sig_id=ZZZ-001&code=B274"), "The star map isn't loaded yet.");
  EXPECT_EQ(note("system=31000001&action=remove_missing"), "Removed 0 signatures.");
  // Action names must match exactly: "Code" isn't "code", so the request is taken as a paste. The
  // text decodes to one row, with %09 as tab, + as space and %25 as the percent sign.
  EXPECT_EQ(
      note("system=31000001&action=Code&text=" + std::string("BBB-001%09Cosmic+Signature%09Data+Site%09%0950%25")),
      "Saved 1 signature(s).");
  // The trailing dot makes this a paste too, so nothing is removed.
  EXPECT_EQ(note("system=31000001&action=remove_missing.&text=nothing"), "That paste had no signature rows.");
  // Without a system the request is refused instead of being applied to a default one.
  EXPECT_EQ(dash.send("POST", "/map/sigs", headers, "text=x").status, 422);
}

TEST(SigPasteSteps, ExitSide) {
  struct Case {
    // Whether this end and the far end lie in wormhole space. If just one does, that end is the
    // exit; if both or neither do, the end deeper in the chain is.
    bool here, there;
    std::uint32_t d_here, d_there;
    bool exit;
  };
  // A C2 at depth 1 towards its high-sec root; high-sec towards the C2; a C5 at depth 2
  // towards the C2 at depth 1 and towards a C3 at depth 3.
  const Case cases[] = {{true, false, 1, 0, true}, {false, true, 0, 1, false}, {true, true, 2, 1, true},
                        {true, true, 2, 3, false}, {false, false, 2, 1, true}, {false, false, 1, 2, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(domain::is_exit_side(c.here, c.there, c.d_here, c.d_there), c.exit)
        << c.here << c.there << c.d_here << c.d_there;
  }
}

}  // namespace
}  // namespace kestrin::app
