/*
 * Turns rows of wh_links into links and back, with one column order shared by reading and writing.
 * Loading sorts the rows into live and expired in one pass, then deletes the expired ones over a
 * second connection. The functions that take an open connection let a caller read and write a link
 * on the same one; saving by path opens its own and delegates. A row that doesn't convert is
 * skipped by the full load but is an error when asked for by key.
 */
#include "app/universe/chain_links.hpp"

#include <vector>

#include "core/user_db.hpp"

namespace kestrin::app {

namespace {

// The order is binding: link_from_row reads by index, 0 for a to 12 for life, and write_wh_link
// inserts 13 values without naming columns. A column added in the middle shifts the later indexes.
constexpr std::string_view LINK_COLUMNS =
    "a, b, kind, first_seen, last_seen, character_id, eol_at, mass_crit, note, code, sig_a, sig_b, life";

// One row of LINK_COLUMNS; an error when a column doesn't convert.
core::DbResult<WhLink> link_from_row(const core::Row& row) {
  auto a = row.i64(0);
  auto b = row.i64(1);
  auto kind = row.text(2);
  auto first_seen = row.f64(3);
  auto last_seen = row.f64(4);
  auto character_id = row.i64(5);
  auto eol_at = row.opt_f64(6);
  auto mass = row.i64(7);
  auto note = row.text(8);
  auto code = row.text(9);
  auto sig_a = row.text(10);
  auto sig_b = row.text(11);
  auto life = row.f64(12);
  // For eol_at this tests whether the column converted, not whether it is set: a NULL passes and
  // gives a link without that time.
  if (!a || !b || !kind || !first_seen || !last_seen || !character_id || !eol_at || !mass || !note || !code || !sig_a ||
      !sig_b || !life) {
    return std::unexpected(std::string("a wh_links row doesn't read as a link"));
  }
  WhLink link;
  link.a = *a;
  link.b = *b;
  link.kind = std::move(*kind);
  link.first_seen = *first_seen;
  link.last_seen = *last_seen;
  link.character_id = *character_id;
  link.eol_at = *eol_at;
  // One column for both marks: 1 critical, 2 reduced, anything else neither.
  link.mass_critical = *mass == 1;
  link.mass_reduced = *mass == 2;
  link.note = std::move(*note);
  link.code = std::move(*code);
  link.sig_a = std::move(*sig_a);
  link.sig_b = std::move(*sig_b);
  link.life = *life;
  return link;
}

}  // namespace

LinkMap load_wh_links(const std::filesystem::path& db_path, double now) {
  LinkMap out;
  std::vector<LinkKey> expired;
  // Read on every view of the chain page: the table is read for reading only, and a connection
  // that may write is opened only when there are expired rows to delete.
  (void)core::read_user_db(db_path, [&](core::Db& db) {
    return db.each(std::string("SELECT ") + std::string(LINK_COLUMNS) + " FROM wh_links", [&](const core::Row& row) {
      auto link = link_from_row(row);
      // An unreadable row is neither shown nor deleted, as its key can't be relied on.
      if (!link) return;
      const LinkKey key{link->a, link->b};
      if (domain::link_live_at(*link, now)) {
        out.insert_or_assign(key, std::move(*link));
      } else {
        expired.push_back(key);
      }
    });
  });
  // If opening or deleting fails below, the live links are still returned. The expired rows then
  // stay in the table and are filtered out again by the next load.
  if (expired.empty()) return out;
  auto db = core::open_user_db(db_path);
  if (!db) return out;
  for (const auto& [a, b] : expired) (void)db->run("DELETE FROM wh_links WHERE a = ?1 AND b = ?2", a, b);
  return out;
}

// The pair is matched in the given order: a link stored as (5, 9) isn't found by asking for (9,
// 5).
core::DbResult<std::optional<WhLink>> read_wh_link(core::Db& db, std::int64_t a, std::int64_t b) {
  std::optional<WhLink> out;
  auto r = db.each(
      std::string("SELECT ") + std::string(LINK_COLUMNS) + " FROM wh_links WHERE a = ?1 AND b = ?2",
      [&](const core::Row& row) -> core::DbResult<void> {
        auto link = link_from_row(row);
        if (!link) return std::unexpected(link.error());
        out = std::move(*link);
        return {};
      },
      a, b);
  if (!r) return std::unexpected(r.error());
  return out;
}

core::DbResult<void> write_wh_link(core::Db& db, const WhLink& link) {
  // The reverse of the decoding in link_from_row. Critical wins: a link with both marks set is
  // stored as 1 and reads back as critical only.
  const std::int64_t mass = link.mass_critical ? 1 : link.mass_reduced ? 2 : 0;
  // The whole row is replaced, so a caller changing one field must start from the stored link or
  // lose the others.
  return db.run("INSERT OR REPLACE INTO wh_links VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)", link.a, link.b,
                link.kind, link.first_seen, link.last_seen, link.character_id, link.eol_at, mass, link.note, link.code,
                link.sig_a, link.sig_b, link.life);
}

std::expected<void, std::string> save_wh_link(const std::filesystem::path& db_path, const WhLink& link) {
  auto db = core::open_user_db(db_path);
  if (!db) return std::unexpected(db.error());
  if (auto r = write_wh_link(*db, link); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace kestrin::app
