#pragma once
// A logged-in pilot's summary (who, where, what ship, wallet, skills, queue, clones, implants
// and alerts) built from ESI and kept per pilot for two minutes, so page changes and the
// preview labels don't repeat a dozen requests. Its reads run side by side, within the page's
// deadline for ESI.
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/jobs/kept_problems.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/web/html.hpp"
#include "core/esi/esi.hpp"
#include "core/store.hpp"

namespace kestrin::app {

inline constexpr double PILOT_SUMMARY_TTL_SECS = 120.0;
// Threads that make a summary's ESI reads.
inline constexpr std::size_t PILOT_SUMMARY_WORKERS = 6;
inline constexpr std::string_view PILOT_NOT_LOGGED_IN = "That pilot is not logged in on this machine.";

struct SkillRow {
  std::string name;  // type name, or the id as decimal text
  std::int32_t level = 0;
  std::int64_t sp = 0;
  bool operator==(const SkillRow&) const = default;
};

struct QueueEntry {
  std::string skill;
  std::int32_t finished_level = 0;
  std::string finish_date;  // as ESI wrote it; empty when ESI gives none
  bool operator==(const QueueEntry&) const = default;
};

struct JumpClone {
  std::string location;
  std::string implants;  // names joined by ", "
  bool operator==(const JumpClone&) const = default;
};

struct PilotAlert {
  std::string css_class;  // "bad", "warn" or "info"
  std::string text;
  bool operator==(const PilotAlert&) const = default;
};

struct PilotSummary {
  std::string name;
  std::string account;  // "Unassigned" when the stored label is empty
  std::string role;
  std::string corporation;
  std::string alliance;
  std::optional<double> wallet;
  std::optional<std::int64_t> unread_mail;
  bool online = false;
  std::int64_t solar_system_id = 0;
  std::string system;
  std::string docked_at;
  std::string ship;
  std::int64_t total_sp = 0;
  std::int64_t unallocated_sp = 0;
  bool login_expired = false;    // the stored login no longer works: nothing was read
  bool skills_read = false;      // the skills read answered: total_sp and unallocated_sp are known
  bool attributes_read = false;  // the attributes read answered: attributes and bonus_remaps are known
  bool clones_read = false;      // the clones read answered: home and jump_clones are known
  bool implants_read = false;    // the implants read answered: implants are known
  std::vector<SkillRow> skills;  // by name, byte-wise
  std::map<std::int64_t, std::int32_t> skill_levels;
  std::vector<std::pair<std::string, std::int32_t>> attributes;
  std::int32_t bonus_remaps = 0;
  std::vector<QueueEntry> queue;
  bool queue_paused = false;
  double queue_minutes_left = 0.0;
  std::string home;
  std::int64_t home_location_id = 0;
  std::vector<JumpClone> jump_clones;
  std::vector<std::string> implants;
  std::vector<std::string> notes;  // display texts of the ESI calls that failed
  // The note of each read that failed, by its path after "/characters/{id}" ("/skills").
  std::map<std::string, std::string, std::less<>> failed_reads;
  std::vector<PilotAlert> alerts;
  double fetched_at = 0.0;
  // Some reads gave up at the page's deadline: the summary is shown but not cached.
  bool cut_short = false;
};

// What a page says in place of what the pilot's skills would give, when they couldn't be read.
inline constexpr std::string_view SKILLS_UNREAD = "The pilot's skills couldn't be read.";

// Why the summary lacks the read of this path ("/skills", as in failed_reads): the expired
// login, or that read's note; nothing when the read answered.
std::optional<std::string> unread_reason(const PilotSummary& summary, std::string_view suffix);

// The Mission hulls panel of a pilot's character page, as the missions feature builds it from
// the summary: (hulls the pilot can fly, hulls listed, table rows).
struct MissionHulls {
  std::int32_t can_fly = 0;
  std::int32_t listed = 0;
  std::string rows;
};

// What the preview labels show of a pilot, from the cache alone.
struct PilotStatus {
  std::string system;
  std::string ship;
  std::string note;  // "queue paused", "queue empty" or empty
  bool operator==(const PilotStatus&) const = default;
};

using SharedPilotSummary = std::shared_ptr<const PilotSummary>;
// Each pilot's summary, or why there is none, in the order asked for.
using PilotSummaryList = std::vector<std::expected<SharedPilotSummary, std::string>>;

// Character id -> the last summary built, handed out shared; held only to look up, insert or
// remove, and every change counts in `generation` (changed under the mutex).
struct PilotStatusCache {
  std::mutex mutex;
  std::map<std::int64_t, SharedPilotSummary> entries;
  std::atomic<std::uint64_t> generation{0};
};
PilotStatusCache& PILOT_STATUS_CACHE();

// The cached summary while younger than two minutes, else a new one (which replaces it unless
// it was cut short). The reads of a new one end by the deadline when one is given.
std::expected<PilotSummary, std::string> pilot_summary(std::int64_t character_id,
                                                       const core::EsiDeadlinePtr& deadline = nullptr);
// pilot_summary of each pilot, in order.
std::vector<std::expected<PilotSummary, std::string>> pilot_summaries(const std::vector<std::int64_t>& character_ids,
                                                                      const core::EsiDeadlinePtr& deadline = nullptr);
// pilot_summaries of the list's pilots as the cache holds them. The calling thread hands out
// the list it made last, the same object, while the cache is unchanged, none of its summaries
// is too old and none of its pilots has to be read again (a summary cut short, a failed read;
// a pilot off the list or the client that can't be made is said again while the pilots and
// that stay the same).
std::shared_ptr<const PilotSummaryList> shared_pilot_summaries_of(const core::PilotList& pilots,
                                                                  const core::EsiDeadlinePtr& deadline = nullptr);
// Puts a summary in the cache as a read would (its fetched_at says how old it is).
void keep_pilot_summary(std::int64_t character_id, PilotSummary summary);
// A new summary from the character store and ESI; the cache is not touched.
std::expected<PilotSummary, std::string> fetch_pilot_summary(std::int64_t character_id,
                                                             const core::EsiDeadlinePtr& deadline = nullptr);
void forget_pilot_summary(std::int64_t character_id);
// Forgets every cached summary.
void forget_pilot_summaries();
// Forgets every cached summary with an alert or note that `ends` holds for, read as a line about
// its pilot (domain::pilot_line); whether any was.
bool forget_pilot_summaries_with(const ProblemEnds& ends);
// The cached entry's system, ship and queue note; nothing when the pilot has no entry.
std::optional<PilotStatus> cached_pilot_status(std::int64_t character_id);

// One GET without query; a failure's display text goes to `notes`.
std::optional<core::JsonPtr> esi_get_noted(const core::EsiClient& client, const std::string& path,
                                           std::vector<std::string>& notes);

// Names of ids: market types from universe.db, the rest through the name cache and ESI.
TypeNameMap lookup_names(const core::EsiClient& client, const std::vector<std::int64_t>& ids);
// The name of the id, or the id as decimal text.
std::string name_or_id(const TypeNameMap& names, std::int64_t id);

}  // namespace kestrin::app
