// The signature store: the missing rule, the 72-hour purge, the order, failures.
#include <gtest/gtest.h>

#include "app/chain/signatures.hpp"
#include "core/user_db.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

class SignatureStore : public ::testing::Test {
 protected:
  void SetUp() override { run("DELETE FROM signatures"); }
  void TearDown() override { run("DELETE FROM signatures"); }
  void run(const std::string& sql) {
    auto db = core::open_user_db(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(sql)) << sql;
  }
  // One paste of these ids into system 1 at time t (as the paste action stores it).
  void paste(const std::vector<std::string>& ids, double t) {
    auto db = core::open_user_db(path);
    ASSERT_TRUE(db);
    for (const auto& id : ids) {
      ASSERT_TRUE(
          db->run("INSERT INTO signatures (system_id, sig_id, grp, name, signal, code, note, first_seen, "
                  "pasted_at) VALUES (1, ?1, 'Wormhole', '', 10, '', '', ?2, ?2) ON CONFLICT (system_id, "
                  "sig_id) DO UPDATE SET pasted_at = ?2",
                  id, t));
    }
  }
  std::vector<std::string> missing(double now) {
    std::vector<std::string> out;
    for (const auto& s : load_signatures(path, 1, now)) {
      if (s.missing) out.push_back(s.sig_id);
    }
    return out;
  }
  const std::filesystem::path path = core::user_db_path();
};

TEST_F(SignatureStore, MissingFromTheLastFullPaste) {
  EXPECT_TRUE(load_signatures(path, 1, 100.0).empty());
  paste({"AAA-001", "BBB-002", "CCC-003", "DDD-004", "EEE-005"}, 100.0);
  EXPECT_TRUE(missing(100.0).empty());
  paste({"AAA-001", "CCC-003", "EEE-005"}, 200.0);
  EXPECT_EQ(missing(200.0), (std::vector<std::string>{"BBB-002", "DDD-004"}));
  // A paste of a single signature is no full paste: nothing is missing.
  paste({"BBB-002"}, 300.0);
  EXPECT_TRUE(missing(300.0).empty());
  // A paste of two makes all the others missing.
  paste({"AAA-001", "DDD-004"}, 400.0);
  EXPECT_EQ(missing(400.0), (std::vector<std::string>{"BBB-002", "CCC-003", "EEE-005"}));
  // Other systems are not in the list.
  run("INSERT INTO signatures (system_id, sig_id, first_seen, pasted_at) VALUES (2, 'ZZZ-999', 400, 400)");
  EXPECT_EQ(load_signatures(path, 1, 400.0).size(), 5u);
}

TEST_F(SignatureStore, OrderAndThePurgeBound) {
  const double now = 1'000'000.0;
  run("INSERT INTO signatures (system_id, sig_id, grp, name, signal, code, note, first_seen, pasted_at) VALUES "
      "(1, 'ABD-001', 'Data Site', 'Ruins', 12.5, '', 'n', 0, 740800.0), "
      "(1, 'ABC-123', 'Wormhole', '', 100, 'B274', '', 0, 740800.0), "
      "(1, 'AAA-777', '', '', 0, '', '', 0, 740799.5), "
      "(9, 'OLD-001', '', '', 0, '', '', 0, 1.0)");
  // The load of one system purges every system.
  const auto sigs = load_signatures(path, 1, now);
  ASSERT_EQ(sigs.size(), 2u);
  EXPECT_EQ(sigs[0], (Signature{"ABC-123", "Wormhole", "", 100.0, "B274", "", false}));
  EXPECT_EQ(sigs[1], (Signature{"ABD-001", "Data Site", "Ruins", 12.5, "", "n", false}));
  auto db = core::open_user_db(path);
  EXPECT_EQ(db->query_i64("SELECT COUNT(*) FROM signatures")->value_or(-1), 2);

  EXPECT_TRUE(purge_old_signatures(path, now + 1.0));
  EXPECT_TRUE(load_signatures(path, 1, now + 1.0).empty());
  test::TempDir folder;  // not a database
  EXPECT_FALSE(purge_old_signatures(folder.path(), now));
  EXPECT_TRUE(load_signatures(folder.path(), 1, now).empty());
}

// The purge writes only when a signature is due; one it couldn't delete is still never shown.
TEST_F(SignatureStore, PastItsHoursNeverShownEvenWhenTheDeleteFails) {
  const double now = 1'000'000.0;
  paste({"AAA-001", "BBB-002"}, now - 259200.5);
  paste({"CCC-003"}, now - 10.0);
  EXPECT_EQ(load_signatures(path, 2, 0.0).size(), 0u);  // nothing due at 0: the read connection is open now
  {
    // The next open is the purge's, for its delete.
    core::DbFaultScope busy(core::DbOp::open, 1, SQLITE_BUSY);
    const auto sigs = load_signatures(path, 1, now);
    EXPECT_TRUE(busy.fired());
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_EQ(sigs[0].sig_id, "CCC-003");
    EXPECT_FALSE(sigs[0].missing);
  }
  auto db = core::open_user_db(path);
  EXPECT_EQ(db->query_i64("SELECT COUNT(*) FROM signatures")->value_or(-1), 3);
  EXPECT_EQ(load_signatures(path, 1, now).size(), 1u);
  EXPECT_EQ(db->query_i64("SELECT COUNT(*) FROM signatures")->value_or(-1), 1);
}

}  // namespace
}  // namespace kestrin::app
