#include "app/chain/signatures.hpp"

#include <algorithm>
#include <utility>

#include "core/user_db.hpp"

namespace kestrin::app {

std::expected<void, std::string> purge_old_signatures(const std::filesystem::path& db_path, double now) {
  const double cutoff = now - SIGNATURE_KEEP_SECS;
  // Every view of the chain page purges: the write lock, which the views would queue for, is
  // taken only when some signature is due.
  bool due = true;
  (void)core::read_user_db(db_path, [&](core::Db& db) -> core::DbResult<void> {
    auto any = db.query_i64("SELECT EXISTS (SELECT 1 FROM signatures WHERE pasted_at < ?1)", cutoff);
    if (!any) return std::unexpected(any.error());
    due = any->value_or(1) != 0;
    return {};
  });
  if (!due) return {};
  auto db = core::open_user_db(db_path);
  if (!db) return std::unexpected(db.error());
  if (auto r = db->run("DELETE FROM signatures WHERE pasted_at < ?1", cutoff); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

std::vector<Signature> load_signatures(const std::filesystem::path& db_path, std::int64_t system_id, double now) {
  (void)purge_old_signatures(db_path, now);
  std::vector<std::pair<Signature, double>> rows;
  // A row that doesn't read as the seven typed values is left out (no writer stores one), and so
  // is one past its 72 hours that the purge couldn't delete.
  auto read = core::read_user_db(db_path, [&](core::Db& db) {
    return db.each(
        "SELECT sig_id, grp, name, signal, code, note, pasted_at FROM signatures WHERE system_id = ?1 AND pasted_at >= "
        "?2 ORDER BY sig_id",
        [&](const core::Row& row) {
          auto sig_id = row.text(0);
          auto grp = row.text(1);
          auto name = row.text(2);
          auto signal = row.f64(3);
          auto code = row.text(4);
          auto note = row.text(5);
          auto pasted_at = row.f64(6);
          if (!sig_id || !grp || !name || !signal || !code || !note || !pasted_at) return;
          rows.push_back({Signature{std::move(*sig_id), std::move(*grp), std::move(*name), *signal, std::move(*code),
                                    std::move(*note), false},
                          *pasted_at});
        },
        system_id, now - SIGNATURE_KEEP_SECS);
  });
  if (!read) return {};
  double newest = 0.0;
  for (const auto& [sig, at] : rows) newest = std::max(newest, at);
  const auto in_newest = std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return r.second == newest; });
  if (in_newest < 2) newest = 0.0;
  std::vector<Signature> out;
  out.reserve(rows.size());
  for (auto& [sig, at] : rows) {
    sig.missing = newest > at;
    out.push_back(std::move(sig));
  }
  return out;
}

}  // namespace kestrin::app
