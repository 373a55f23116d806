// The signature list's code and removal actions.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "app/chain/sig_actions.hpp"
#include "app/chain/signatures.hpp"
#include "app/universe/chain_links.hpp"
#include "chain_fixture.hpp"
#include "core/clock.hpp"

namespace kestrin::app {
namespace {

using SigActions = ChainWorld;

// Checks the two actions of the signature list on the real user database: giving a signature a
// wormhole code, which is also handed to the links that use the signature, and removing the
// signatures missing from the last full paste. Rows are inserted by SQL with chosen times, the
// action is called, and both its message and the rows it leaves are compared. The star map is
// loaded only partway through the first test, because clearing a code has to work without it.
TEST_F(SigActions, CodesAreCheckedStoredAndHandedToLinks) {
  const auto db = core::user_db_path();
  const double now = std::floor(core::now_unix_secs());
  const auto add_sig = [&](std::int64_t system, const std::string& id) {
    sql(
        fmt::format("INSERT INTO signatures (system_id, sig_id, grp, name, signal, code, note, first_seen, pasted_at) "
                    "VALUES ({}, '{}', 'Wormhole', '', 100, '', '', {}, {})",
                    system, id, now, now));
  };
  add_sig(J1, "ABC-123");
  // Without a star map only clearing works.
  EXPECT_EQ(set_signature_code(db, J1, "ABC-123", "B274", now), "The star map isn't loaded yet.");
  EXPECT_EQ(set_signature_code(db, J1, "ABC-123", "   ", now), "Code cleared.");
  with_universe();
  // Two links carry ABC-123 on J1's side; a third carries it on the other side only.
  const auto link = [&](std::int64_t a, std::int64_t b, const std::string& sig_a, const std::string& sig_b) {
    WhLink l;
    l.a = a;
    l.b = b;
    l.first_seen = now;
    l.last_seen = now;
    l.sig_a = sig_a;
    l.sig_b = sig_b;
    return l;
  };
  const WhLink one = link(ALPHA, J1, "", "ABC-123");
  const WhLink two = link(J1, J2, "ABC-123", "");
  const WhLink other = link(J2, CHARLIE, "ABC-123", "");
  const WhLink side_b_only = link(J1, CHARLIE, "", "ABC-123");
  for (const auto& l : {one, two, other, side_b_only}) ASSERT_TRUE(save_wh_link(db, l));

  // A code is one letter and three digits. These have a digit too many, no letter, two letters, a
  // digit too few and a prefix that isn't the whole word "wormhole".
  for (const std::string typed : {"B2745", "274", "BB74", "K16", "HOLE274"}) {
    EXPECT_EQ(set_signature_code(db, J1, "ABC-123", typed, now),
              fmt::format("{} isn't a wormhole code (like B274 or K162).", typed));
  }
  // Well formed, so it passes the shape check and fails at the lookup in the star map.
  EXPECT_EQ(set_signature_code(db, J1, "ABC-123", "Z999", now), "No wormhole type Z999 in CCP's data.");
  EXPECT_EQ(set_signature_code(db, J1, "XYZ-999", "B274", now), "That signature is gone. Paste the scanner again.");
  // Case, outer spaces and a leading "wormhole", with or without a space, make no difference to
  // the stored code.
  for (const std::string typed : {"b274", " B274 ", "Wormhole B274", "WORMHOLEB274"}) {
    EXPECT_EQ(set_signature_code(db, J1, "ABC-123", typed, now), "Saved B274.") << typed;
    EXPECT_EQ(load_signatures(db, J1, now).at(0).code, "B274");
  }
  const LinkMap links = load_wh_links(db, now);
  EXPECT_EQ(links.at({ALPHA, J1}).code, "B274");
  EXPECT_EQ(links.at({J1, J2}).code, "B274");
  // The same id in another system is another signature, so J1's code must not reach this link.
  EXPECT_EQ(links.at({J2, CHARLIE}).code, "");
  // J1 is this link's a: only sig_a is looked at.
  EXPECT_EQ(links.at({J1, CHARLIE}).code, "");
  // Clearing changes the signature only.
  EXPECT_EQ(set_signature_code(db, J1, "ABC-123", " ", now), "Code cleared.");
  EXPECT_EQ(load_signatures(db, J1, now).at(0).code, "");
  EXPECT_EQ(load_wh_links(db, now).at({ALPHA, J1}).code, "B274");
}

TEST_F(SigActions, RemoveMissing) {
  const auto db = core::user_db_path();
  const double now = std::floor(core::now_unix_secs());
  // Rows given the same time count as one paste, so each call needs its own t. The newest group
  // decides what is missing.
  const auto paste = [&](const std::vector<std::string>& ids, double t) {
    for (const auto& id : ids) {
      sql(
          fmt::format("INSERT INTO signatures (system_id, sig_id, grp, name, signal, code, note, first_seen, "
                      "pasted_at) VALUES ({0}, '{1}', '', '', 10, '', '', {2}, {2}) ON CONFLICT (system_id, sig_id) "
                      "DO UPDATE SET pasted_at = {2}",
                      J1, id, t));
    }
  };
  paste({"AAA-001"}, now - 100);
  // A paste of a single signature is no full paste, so nothing can be missing from it.
  EXPECT_EQ(remove_missing_signatures(db, J1, now), "Removed 0 signatures.");
  paste({"AAA-002", "AAA-003"}, now - 50);
  EXPECT_EQ(remove_missing_signatures(db, J1, now), "Removed 1 signature.");
  paste({"BBB-001", "BBB-002", "BBB-003"}, now - 40);
  paste({"CCC-001", "CCC-002"}, now - 30);
  // The last paste is CCC-001 and CCC-002. Missing from it are AAA-002, AAA-003 and the three BBB
  // rows, which makes five.
  EXPECT_EQ(remove_missing_signatures(db, J1, now), "Removed 5 signatures.");
  EXPECT_EQ(load_signatures(db, J1, now).size(), 2u);
}

}  // namespace
}  // namespace kestrin::app
