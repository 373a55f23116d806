/*
 * Serves one sorted pilot list as a private copy or as shared read-only rows, with or without the
 * error text. With no source installed, the rows come from the store's list and are reused for as
 * long as the store returns the same list object. An installed source bypasses that cache and is
 * called and sorted on each read.
 */
#include "app/readmodel/pilot_list.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/store.hpp"

namespace kestrin::app {

namespace {

std::vector<PilotRow> rows_of(const core::PilotList& pilots) {
  std::vector<PilotRow> rows;
  rows.reserve(pilots.size());
  // PilotRow is filled by position, so this order must match its member order.
  for (const auto& c : pilots)
    rows.push_back(PilotRow{c.character_id, c.name, c.account, c.role, c.main, c.needs_relogin});
  return rows;
}

// Main pilots first, then by account, then by name (byte-wise); the store lists them so too.
void sort_rows(std::vector<PilotRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const PilotRow& a, const PilotRow& b) {
    // When just one of the two is a main pilot, a.main is true exactly when a goes first.
    if (a.main != b.main) return a.main;
    if (a.account != b.account) return a.account < b.account;
    return a.name < b.name;
  });
}

// The rows made from the store's last list, kept while the store hands out that list.
struct KeptRows {
  std::mutex mutex;
  // Owning the list, not just noting its address, keeps that address from being reused by a later
  // list that would then wrongly match.
  std::shared_ptr<const core::PilotList> from;
  std::shared_ptr<const std::vector<PilotRow>> rows;
};
KeptRows& kept_rows() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static auto* kept = new KeptRows();
  return *kept;
}

// The sorted rows of the store's list, made once for each list it hands out.
std::shared_ptr<const std::vector<PilotRow>> rows_kept_for(const std::shared_ptr<const core::PilotList>& pilots) {
  auto& kept = kept_rows();
  {
    std::lock_guard lock(kept.mutex);
    // Compares pointers, not contents. The list passed in must not be null: from starts out null
    // too, and a match would return null rows.
    if (kept.from == pilots) return kept.rows;
  }
  // Built outside the lock so other readers don't wait for the sort. Two threads may build the
  // same rows; the later one replaces the kept pair, and both results remain valid for their
  // callers.
  auto rows = rows_of(*pilots);
  sort_rows(rows);
  auto shared = std::make_shared<const std::vector<PilotRow>>(std::move(rows));
  std::lock_guard lock(kept.mutex);
  kept.from = pilots;
  kept.rows = shared;
  return shared;
}

}  // namespace

core::Seam<PilotSource>& pilot_source_seam() {
  static core::Seam<PilotSource> seam;
  return seam;
}

// An empty source switches reading back to the store.
void set_pilot_source(PilotSource source) { pilot_source_seam().exchange(std::move(source)); }

std::expected<std::vector<PilotRow>, std::string> read_pilots() {
  PilotSource source = pilot_source_seam().get();
  std::expected<std::vector<PilotRow>, std::string> rows;
  try {
    if (!source) {
      // The store's list, sorted once for every page that asks.
      auto pilots = core::stored_pilots();
      if (!pilots) return std::unexpected(core::fmt_store_error(pilots.error()));
      // Copies the rows, so the caller can change its own without touching the kept ones.
      return *rows_kept_for(*pilots);
    }
    rows = source();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the character store failed"));
  }
  if (!rows) return rows;
  // A source may return any order.
  sort_rows(*rows);
  return rows;
}

std::expected<std::shared_ptr<const std::vector<PilotRow>>, std::string> read_shared_pilots() {
  if (!pilot_source_seam().get()) {
    try {
      auto pilots = core::stored_pilots();
      if (!pilots) return std::unexpected(core::fmt_store_error(pilots.error()));
      return rows_kept_for(*pilots);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    } catch (...) {
      return std::unexpected(std::string("the character store failed"));
    }
  }
  // read_pilots looks at the seam again, so a source removed since the check above just means the
  // store is read.
  auto rows = read_pilots();
  if (!rows) return std::unexpected(std::move(rows.error()));
  return std::make_shared<const std::vector<PilotRow>>(std::move(*rows));
}

std::shared_ptr<const std::vector<PilotRow>> shared_pilot_rows() {
  // Stands in on failure so that callers get an empty list, not a null pointer; they can't tell a
  // failed read from having no pilots.
  static const auto none = std::make_shared<const std::vector<PilotRow>>();
  if (pilot_source_seam().get()) {
    auto rows = read_pilots();
    return rows ? std::make_shared<const std::vector<PilotRow>>(std::move(*rows)) : none;
  }
  auto pilots = core::stored_pilots();
  if (!pilots) return none;
  return rows_kept_for(*pilots);
}

std::vector<PilotRow> load_pilot_rows() {
  auto rows = read_pilots();
  if (!rows) return {};
  return std::move(*rows);
}

}  // namespace kestrin::app
