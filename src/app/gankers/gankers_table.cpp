/*
 * Draws the ganker table and never list as HTML and keeps the result for the whole process. A call
 * first compares its inputs with those of the kept table; on a mismatch one caller draws with the
 * mutex released while others that need a new table wait. Drawing looks up missing names, then
 * reuses each row's earlier text where its figures are unchanged. The mutex guards the kept table
 * and its inputs, while the drawing_ flag alone guards the names and rows that drawing uses.
 */
#include "app/gankers/gankers_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "app/gankers/gank_alert_panel.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/universe/star_map.hpp"
#include "app/web/html.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"

namespace kestrin::app {

namespace {

using domain::Ganker;
using domain::GankerKind;
using Rows = std::shared_ptr<const domain::GankerRows>;

constexpr std::size_t SHOWN_SYSTEMS = 3;
// How long a table with names not found is shown before those names are asked for again.
constexpr double NAME_RETRY_SECS = 60;

const char* kind_label(GankerKind kind) {
  switch (kind) {
    case GankerKind::Alliance: return "Alliance";
    case GankerKind::Corp: return "Corp";
    case GankerKind::Pilot: return "Pilot";
  }
  return "";
}

const char* kind_path(GankerKind kind) {
  switch (kind) {
    case GankerKind::Alliance: return "alliance";
    case GankerKind::Corp: return "corporation";
    case GankerKind::Pilot: return "character";
  }
  return "";
}

// An id without a name is shown as its number, so a failed lookup never leaves a cell blank. Names
// come from outside and are escaped here, so callers must not escape them again.
std::string name_of(const TypeNameMap& names, std::int64_t id) {
  auto found = names.find(id);
  return found != names.end() ? html_escape(found->second) : std::to_string(id);
}

std::string system_name(const domain::StarMap* map, std::int64_t id) {
  const auto* system = map ? domain::system_by_id(*map, id) : nullptr;
  return system ? html_escape(system->name) : std::to_string(id);
}

std::string ganker_row(const Ganker& g, const TypeNameMap& names, const domain::StarMap* map, const std::string& base) {
  std::string where;
  for (std::size_t i = 0; i < g.systems.size() && i < SHOWN_SYSTEMS; ++i) {
    if (i) where += ", ";
    where += fmt::format("{} {}", system_name(map, g.systems[i].first), g.systems[i].second);
  }
  const std::string link = html_escape(fmt::format("{}/{}/{}/", base, kind_path(g.kind), g.id));
  // The mark follows the kills: 0 or 1 gives Orange, 2 or more gives Red. A pilot's row leaves the
  // pilot count blank, and the last-seen cell takes at most the first ten characters.
  return fmt::format(
      R"(<tr><td class="muted">{}</td><td><a href="{}" target="_blank">{}</a></td><td class="num">{}</td><td>{}</td><td class="num">{}</td><td class="num">{}</td><td>{}</td><td class="small">{}</td><td class="acts"><button class="btn sm" data-gw-never="{}">Never mark</button></td></tr>)",
      kind_label(g.kind), link, name_of(names, g.id), g.kills,
      g.kills < 2 ? R"(<span class="warnc">Orange</span>)" : R"(<span class="bad">Red</span>)",
      g.kind == GankerKind::Pilot ? std::string() : std::to_string(g.pilots), fmt_isk_short(g.value),
      html_escape(g.last.substr(0, std::min<std::size_t>(10, g.last.size()))), where, g.id);
}

using RowKey = std::pair<GankerKind, std::int64_t>;
struct RowKeyHash {
  std::size_t operator()(const RowKey& k) const {
    // The kind is part of the key because ids of different kinds are told apart; the same id under
    // two kinds gets two different hashes.
    return std::hash<std::int64_t>()(k.second) * 31 + static_cast<std::size_t>(k.first);
  }
};
// A drawn row and the figures it was drawn from.
struct Drawn {
  std::shared_ptr<const Ganker> figures;
  std::string text;
};

class KeptTable {
 public:
  std::shared_ptr<const GankersTable> get(const Rows& rows, const std::vector<std::int64_t>& never) {
    StarMapPtr map = star_map();
    std::string base = zkb_site_base();
    const double now = core::now_unix_secs();
    std::unique_lock lock(mutex_);
    while (true) {
      // A table with ids no name was found for is kept too, and drawn again (asking for those
      // names again) once NAME_RETRY_SECS have passed since it was drawn.
      const bool names_hold = every_name_ || (now >= drawn_at_ && now - drawn_at_ < NAME_RETRY_SECS);
      // Rows and map are compared by address, which is sound because the kept pointers hold those
      // objects alive, so a new list can't turn up at the old address. The never list is compared
      // by value, order included.
      if (kept_ && names_hold && kept_rows_ == rows && kept_map_ == map && kept_base_ == base && kept_never_ == never) {
        return kept_;
      }
      if (!drawing_) break;
      // After waking, the loop checks everything again: the finished draw may have been for this
      // caller's inputs, and then its table is taken, or for others, and then this caller draws.
      drawn_.wait(lock);
    }
    // Set before the mutex is released, so no second caller can enter draw. Name lookups may be
    // slow, and meanwhile callers whose inputs still match the kept table get it without waiting.
    drawing_ = true;
    lock.unlock();
    bool every_name = false;
    std::shared_ptr<const GankersTable> table;
    try {
      table = draw(*rows, never, map, base, every_name);
    } catch (...) {
      // Without clearing the flag and waking the others, every waiter would sleep for good. The
      // kept table and its inputs stay as they were.
      lock.lock();
      drawing_ = false;
      drawn_.notify_all();
      throw;
    }
    lock.lock();
    kept_ = table;
    kept_rows_ = rows;
    kept_map_ = std::move(map);
    kept_base_ = std::move(base);
    kept_never_ = never;
    every_name_ = every_name;
    // This is the time read before waiting and drawing. A table with a missing name drawn at
    // second 1000 is given out up to second 1060 and drawn again from then on; a clock set back
    // before 1000 also causes a new draw.
    drawn_at_ = now;
    drawing_ = false;
    drawn_.notify_all();
    return table;
  }

 private:
  // Touches names_ and rows_ only: one caller draws at a time.
  std::shared_ptr<const GankersTable> draw(const domain::GankerRows& rows, const std::vector<std::int64_t>& never,
                                           const StarMapPtr& map, const std::string& base, bool& every_name) {
    std::vector<std::int64_t> ids;
    for (const auto& g : rows) ids.push_back(g->id);
    ids.insert(ids.end(), never.begin(), never.end());
    std::vector<std::int64_t> unknown;
    for (auto id : ids) {
      if (!names_.contains(id)) unknown.push_back(id);
    }
    // An id can stand both on the list and among the never-marked, so duplicates are removed and
    // each is asked for once.
    std::sort(unknown.begin(), unknown.end());
    unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
    if (auto client = core::public_esi(); client && !unknown.empty()) {
      for (auto& [id, name] : resolve_names(*client, unknown)) names_[id] = std::move(name);
    }
    // Never-marked ids count too: one of them without a name is enough to have the table drawn
    // again after the retry time.
    every_name = std::all_of(ids.begin(), ids.end(), [&](std::int64_t id) { return names_.contains(id); });

    // A row drawn last time from the same figures (most often the very same row object), name,
    // star map and address is the same text: it moves over to this table's rows instead of
    // being drawn (or copied) again.
    const bool same_setting = rows_map_ == map && rows_base_ == base;
    // Row texts contain system names and links, so none of them holds for another map or address.
    if (!same_setting) rows_.clear();
    std::unordered_map<RowKey, Drawn, RowKeyHash> drawn;
    drawn.reserve(rows.size());
    auto table = std::make_shared<GankersTable>();
    table->rows = rows.size();
    std::size_t bytes = 0;
    for (const auto& [key, was] : rows_) bytes += was.text.size();
    // An estimate that spares the page string from growing step by step. With 200 kept rows of
    // 80,000 bytes in all, it is (400 + 64) * 200 = 92,800 bytes; with none kept, 256 * 200 =
    // 51,200.
    const std::size_t page_bytes = (rows_.empty() ? 256 : bytes / rows_.size() + 64) * GANKERS_PER_PAGE;
    // Starting as if a page were full makes the first row open the first page. 401 rows give pages
    // of 200, 200 and 1.
    std::size_t on_page = GANKERS_PER_PAGE;
    for (const auto& g : rows) {
      if (on_page == GANKERS_PER_PAGE) {
        table->pages.emplace_back().reserve(page_bytes);
        on_page = 0;
      }
      ++on_page;
      if (g->kills < 2) ++table->orange;
      if (g->kind != GankerKind::Pilot) ++table->groups;
      const RowKey key{g->kind, g->id};
      Drawn row;
      auto was = rows_.find(key);
      if (was != rows_.end() && (was->second.figures == g || *was->second.figures == *g)) {
        row = std::move(was->second);
        // Pointing at the new list's object lets the next draw match by address and lets go of the
        // old list's row.
        row.figures = g;
      } else {
        row.figures = g;
        row.text = ganker_row(*g, names_, map.get(), base);
      }
      table->pages.back() += row.text;
      // A row showing a bare id is left out, so that the next draw formats it again, with its name
      // if one has been found. Its text must be added to the page before this move empties it.
      if (names_.contains(g->id)) drawn.emplace(key, std::move(row));
    }
    if (rows.empty()) table->pages = {R"(<tr><td colspan="9" class="muted">No gankers on the list yet.</td></tr>)"};
    for (auto id : never) {
      table->never_rows += fmt::format(
          R"(<tr><td>{}</td><td class="acts"><button class="btn sm" data-gw-allow="{}">Put back</button></td></tr>)",
          name_of(names_, id), id);
    }
    // Gankers no longer on the list drop out here, while names_ keeps every name it has learned.
    rows_ = std::move(drawn);
    rows_map_ = map;
    rows_base_ = base;
    return table;
  }

  std::mutex mutex_;
  std::condition_variable drawn_;
  bool drawing_ = false;
  std::shared_ptr<const GankersTable> kept_;
  Rows kept_rows_;
  StarMapPtr kept_map_;
  std::string kept_base_;
  std::vector<std::int64_t> kept_never_;
  bool every_name_ = false;
  double drawn_at_ = 0;

  TypeNameMap names_;  // every name found so far
  std::unordered_map<RowKey, Drawn, RowKeyHash> rows_;
  StarMapPtr rows_map_;
  std::string rows_base_;
};

}  // namespace

// The static is built once, on the first call, and shared by all threads. Rows must not be null,
// since drawing dereferences it.
std::shared_ptr<const GankersTable> gankers_table(const Rows& rows, const std::vector<std::int64_t>& never) {
  static KeptTable kept;
  return kept.get(rows, never);
}

}  // namespace kestrin::app
