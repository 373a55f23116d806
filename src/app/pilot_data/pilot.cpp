/*
 * Builds one summary per pilot from a set of ESI reads that run side by side, and shares the
 * finished summaries between threads through a cache guarded by a mutex. make_summaries takes what
 * is still fresh from the cache, reads the rest without holding the lock and stores the complete
 * ones. Every change to the cached entries also raises a generation counter, by which
 * shared_pilot_summaries_of tells whether the list its thread kept still holds. The forget and
 * keep functions change the cache under the same lock, so a new one must raise the counter too.
 */
#include "app/pilot_data/pilot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_map>

#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/parallel.hpp"
#include "core/store.hpp"
#include "domain/dates.hpp"
#include "domain/json_read.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

namespace {

using domain::json_i64;
using domain::json_string;

// The member as a signed 64-bit integer when it is one (negative values included).
std::optional<std::int64_t> exact_i64(const nlohmann::json& value, const char* key) {
  return domain::json_member_i64(value, key);
}

const nlohmann::json& member_array(const nlohmann::json& value, const char* key) {
  // The function returns a reference, so the fallback has to outlive the call. Otherwise the
  // result points into value and is good only as long as value is.
  static const nlohmann::json EMPTY = nlohmann::json::array();
  if (!value.is_object()) return EMPTY;
  auto it = value.find(key);
  return it != value.end() && it->is_array() ? *it : EMPTY;
}

// Integer ids of an array (other elements are skipped).
std::vector<std::int64_t> integer_ids(const nlohmann::json& array) {
  std::vector<std::int64_t> ids;
  if (!array.is_array()) return ids;
  for (const auto& v : array) {
    // Unsigned numbers are tested first because is_number_integer is true for them as well. One
    // above the signed maximum is skipped, as a cast would turn it into a negative id.
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        ids.push_back(static_cast<std::int64_t>(u));
      }
    } else if (v.is_number_integer()) {
      ids.push_back(v.get<std::int64_t>());
    }
  }
  return ids;
}

void add_alerts(PilotSummary& s) {
  // A failed queue read also leaves the queue empty. It is recognised by the path in the note's
  // text, so a change to how notes are worded could bring back a false "empty" alert.
  const bool queue_call_failed = std::any_of(s.notes.begin(), s.notes.end(), [](const std::string& n) {
    return n.find("skillqueue") != std::string::npos;
  });
  // The three queue alerts exclude each other, and the most serious comes first.
  if (s.queue.empty() && !queue_call_failed) {
    s.alerts.push_back({"bad", "Skill queue is empty."});
  } else if (s.queue_paused) {
    s.alerts.push_back({"bad", "Skill queue is paused."});
  } else if (s.queue_minutes_left > 0 && s.queue_minutes_left < 1440) {
    // 1440 minutes are one day: 90 minutes left gives a warning, 2,000 give none. Zero is left out
    // because it also stands for a queue without a finish time ahead.
    s.alerts.push_back({"warn", fmt::format("Skill queue runs out in {:.0f} minutes.", s.queue_minutes_left)});
  }
  if (s.unallocated_sp > 0) {
    s.alerts.push_back({"warn", fmt_number(static_cast<double>(s.unallocated_sp), 0) + " unallocated SP."});
  }
  // The count is unset when the mail read failed, which is not the same as 0 unread; neither makes
  // an alert.
  if (s.unread_mail && *s.unread_mail > 0) s.alerts.push_back({"info", fmt::format("{} unread mail.", *s.unread_mail)});
  if (s.bonus_remaps > 0) s.alerts.push_back({"info", fmt::format("{} attribute remap(s) available.", s.bonus_remaps)});
  // The alerts get the folded lines, while s.notes keeps the single ones, which
  // forget_pilot_summaries_with searches later.
  for (auto& note : domain::fold_unreachable_notes(s.notes)) s.alerts.push_back({"bad", std::move(note)});
}

}  // namespace

PilotStatusCache& PILOT_STATUS_CACHE() {
  // A static inside the function is made at first use, once even when several threads arrive
  // together, so code that runs during start-up can use it too.
  static PilotStatusCache cache;
  return cache;
}

TypeNameMap lookup_names(const core::EsiClient& client, const std::vector<std::int64_t>& ids) {
  return resolve_names(client, ids);
}

std::string name_or_id(const TypeNameMap& names, std::int64_t id) {
  auto it = names.find(id);
  return it == names.end() ? std::to_string(id) : it->second;
}

// The failure's text goes into notes and the caller gets nothing. The vector isn't locked, so
// reads that run side by side each need their own.
std::optional<core::JsonPtr> esi_get_noted(const core::EsiClient& client, const std::string& path,
                                           std::vector<std::string>& notes) {
  auto r = core::esi_get(client, path);
  if (!r) {
    notes.push_back(r.error().text());
    return std::nullopt;
  }
  return *r;
}

namespace {

using StoredPilots = std::expected<std::shared_ptr<const core::PilotList>, core::StoreError>;

// A new summary of the pilot of the list. `client_problem` is why no ESI client can be made, when
// the caller found that out once for several pilots.
// The summary of this stored pilot (nothing: not in the list).
std::expected<PilotSummary, std::string> fetch_summary_of(const core::Character* character, std::int64_t id,
                                                          const core::EsiDeadlinePtr& deadline,
                                                          const std::optional<std::string>& client_problem) {
  if (!character) return std::unexpected(std::string(PILOT_NOT_LOGGED_IN));
  // A fleet that can't be read fails the same way once a pilot at every view: said before any
  // summary is made.
  if (!character->needs_relogin && client_problem) return std::unexpected(*client_problem);

  PilotSummary s;
  s.name = character->name;
  s.account = character->account.empty() ? "Unassigned" : character->account;
  s.role = character->role;
  // Taken before the reads, so the cache lifetime counts from the start and a slow read doesn't
  // make the data look newer than it is.
  s.fetched_at = core::now_unix_secs();
  // An expired login is a summary and not an error: the pilot still shows with its name, account
  // and role, and no request is made for it.
  if (character->needs_relogin) {
    s.login_expired = true;
    s.alerts.push_back({"bad", std::string(LOGIN_EXPIRED)});
    return s;
  }

  if (client_problem) return std::unexpected(*client_problem);
  auto client_or = core::character_esi(id);
  if (!client_or) return std::unexpected(client_or.error());
  // Set before any read starts, since all the reads below share this one client.
  client_or->deadline = deadline;
  const core::EsiClient& client = *client_or;

  // One read per path; each fills only its own fields (from nothing when the read failed), so
  // the reads run side by side.
  struct Read {
    // Added to the pilot's path, and also the key in failed_reads, so unread_reason has to be
    // asked with exactly the same text.
    std::string_view suffix;
    // Called with null when the read failed. The answer is only lent for the call, so whatever is
    // needed later must be copied into the summary.
    std::function<void(const nlohmann::json* answer)> fill;
  };
  // The fill functions write into s from several threads without a lock, which works only while no
  // two of them touch the same field. The order of the entries is the order of the notes.
  const std::vector<Read> reads = {
      // The public record: corporation and alliance.
      {"",
       [&](const nlohmann::json* v) {
         if (!v) return;
         // An id of 0 or less stands for none, as with a pilot in no alliance, and isn't looked
         // up.
         std::int64_t corp = json_i64(*v, "corporation_id");
         std::int64_t alliance = json_i64(*v, "alliance_id");
         std::vector<std::int64_t> ids;
         if (corp > 0) ids.push_back(corp);
         if (alliance > 0) ids.push_back(alliance);
         if (ids.empty()) return;
         auto names = lookup_names(client, ids);
         if (corp > 0 && names.contains(corp)) s.corporation = names.at(corp);
         if (alliance > 0 && names.contains(alliance)) s.alliance = names.at(alliance);
       }},
      {"/online",
       [&](const nlohmann::json* v) {
         // Also runs for a failed read: whatever isn't a plain true counts as offline.
         s.online =
             v && v->is_object() && v->contains("online") && (*v)["online"].is_boolean() && (*v)["online"].get<bool>();
       }},
      {"/wallet",
       [&](const nlohmann::json* v) {
         if (v && v->is_number()) s.wallet = v->get<double>();
       }},
      {"/location",
       [&](const nlohmann::json* v) {
         if (!v) return;
         s.solar_system_id = json_i64(*v, "solar_system_id");
         // The system's record goes through the static cache, so pilots in the same system can
         // share one answer.
         auto system = core::cached_static_get(core::open_static_cache(), client,
                                               "/universe/systems/" + std::to_string(s.solar_system_id));
         if (system) s.system = json_string(*system, "name");
         // A station wins over a structure. In space neither is given, place is 0 and docked_at
         // stays empty.
         std::int64_t place = exact_i64(*v, "station_id").value_or(json_i64(*v, "structure_id"));
         if (place > 0) s.docked_at = name_or_id(lookup_names(client, {place}), place);
       }},
      {"/ship",
       [&](const nlohmann::json* v) {
         if (!v) return;
         std::int64_t type_id = json_i64(*v, "ship_type_id");
         auto names = lookup_names(client, {type_id});
         auto it = names.find(type_id);
         std::string type_name = it == names.end() ? std::string() : it->second;
         std::string ship_name = json_string(*v, "ship_name");
         // A ship named Dart of type Rifter reads "Rifter (Dart)", and one without a name just
         // "Rifter".
         s.ship = ship_name.empty() ? type_name : fmt::format("{} ({})", type_name, ship_name);
       }},
      {"/mail/labels",
       [&](const nlohmann::json* v) {
         // Set only when the read succeeded, so that an unknown count stays apart from 0.
         if (v) s.unread_mail = json_i64(*v, "total_unread_count");
       }},
      {"/skills",
       [&](const nlohmann::json* v) {
         if (!v) return;
         // Tells a pilot whose skills were read apart from one whose skills could not be, since
         // both may have an empty list.
         s.skills_read = true;
         s.total_sp = json_i64(*v, "total_sp");
         s.unallocated_sp = json_i64(*v, "unallocated_sp");
         const auto& skills = member_array(*v, "skills");
         std::vector<std::int64_t> ids;
         // All ids are gathered first so that one lookup names them all, not one per skill.
         for (const auto& e : skills) ids.push_back(json_i64(e, "skill_id"));
         auto names = lookup_names(client, ids);
         for (const auto& e : skills) {
           std::int64_t skill = json_i64(e, "skill_id");
           auto level = static_cast<std::int32_t>(json_i64(e, "trained_skill_level"));
           s.skill_levels[skill] = level;
           s.skills.push_back({name_or_id(names, skill), level, json_i64(e, "skillpoints_in_skill")});
         }
         std::stable_sort(s.skills.begin(), s.skills.end(),
                          [](const SkillRow& a, const SkillRow& b) { return a.name < b.name; });
       }},
      {"/attributes",
       [&](const nlohmann::json* v) {
         static constexpr const char* ATTRIBUTES[] = {"intelligence", "perception", "charisma", "willpower", "memory"};
         static const nlohmann::json EMPTY = nlohmann::json::object();
         // The five attributes are added even after a failed read, so the list has the same shape
         // either way; this flag says whether the values were really read.
         s.attributes_read = v != nullptr;
         const auto& a = v ? *v : EMPTY;
         for (const char* name : ATTRIBUTES) {
           s.attributes.emplace_back(name, static_cast<std::int32_t>(json_i64(a, name)));
         }
         s.bonus_remaps = static_cast<std::int32_t>(json_i64(a, "bonus_remaps"));
       }},
      {"/skillqueue",
       [&](const nlohmann::json* v) {
         if (!v) return;
         static const nlohmann::json NO_QUEUE = nlohmann::json::array();
         const auto& queue = v->is_array() ? *v : NO_QUEUE;
         std::vector<std::int64_t> ids;
         for (const auto& e : queue) ids.push_back(json_i64(e, "skill_id"));
         auto names = lookup_names(client, ids);
         const double now = core::now_unix_secs();
         double last_finish = 0.0;
         for (const auto& e : queue) {
           std::string finish = json_string(e, "finish_date");
           // The latest finish is taken whatever the order of the entries, and a date that can't
           // be parsed is passed over.
           if (auto t = domain::parse_iso_datetime(finish)) last_finish = std::max(last_finish, *t);
           s.queue.push_back({name_or_id(names, json_i64(e, "skill_id")),
                              static_cast<std::int32_t>(json_i64(e, "finished_level")), finish});
         }
         // Paused means that entries exist and none has a finish date; a single dated entry is
         // enough for a running queue. The test for an empty list is needed because all_of is true
         // for it.
         s.queue_paused = !s.queue.empty() && std::all_of(s.queue.begin(), s.queue.end(),
                                                          [](const QueueEntry& q) { return q.finish_date.empty(); });
         // A last finish 5,400 seconds ahead gives 90 minutes. One that has passed leaves the
         // field as it was.
         if (last_finish > now) s.queue_minutes_left = (last_finish - now) / 60.0;
       }},
      {"/clones",
       [&](const nlohmann::json* v) {
         if (!v) return;
         s.clones_read = true;
         if (v->is_object() && v->contains("home_location")) {
           s.home_location_id = json_i64((*v)["home_location"], "location_id");
           if (s.home_location_id > 0) {
             s.home = name_or_id(lookup_names(client, {s.home_location_id}), s.home_location_id);
           }
         }
         const auto& clones = member_array(*v, "jump_clones");
         // Used twice per clone: first to gather the implant ids of all clones for one lookup,
         // then to list each clone's own. A clone without implants gives an empty list.
         auto implants_of = [](const nlohmann::json& c) {
           return integer_ids(c.is_object() && c.contains("implants") ? c["implants"] : nlohmann::json());
         };
         std::vector<std::int64_t> implant_ids;
         for (const auto& c : clones) {
           for (auto implant : implants_of(c)) implant_ids.push_back(implant);
         }
         auto implant_names = lookup_names(client, implant_ids);
         for (const auto& c : clones) {
           std::int64_t location = json_i64(c, "location_id");
           auto names = lookup_names(client, {location});
           auto it = names.find(location);
           JumpClone clone;
           // When the place has no known name, the clone's own name is shown and not the id,
           // unlike the home location above.
           clone.location = it != names.end() ? it->second : json_string(c, "name");
           std::vector<std::string> parts;
           for (auto implant : implants_of(c)) parts.push_back(name_or_id(implant_names, implant));
           clone.implants = domain::join(parts, ", ");
           s.jump_clones.push_back(std::move(clone));
         }
       }},
      {"/implants",
       [&](const nlohmann::json* v) {
         if (!v) return;
         s.implants_read = true;
         auto ids = integer_ids(*v);
         auto names = lookup_names(client, ids);
         for (auto implant : ids) s.implants.push_back(name_or_id(names, implant));
       }},
  };

  const std::string base = "/characters/" + std::to_string(id);
  // One vector per read, so the threads never append to the same one.
  std::vector<std::vector<std::string>> notes(reads.size());
  core::run_side_by_side(reads.size(), PILOT_SUMMARY_WORKERS, [&](std::size_t i) {
    auto answer = esi_get_noted(client, base + std::string(reads[i].suffix), notes[i]);
    // fill has to be called for a failed read as well, since the online and attribute entries set
    // their fields from nothing.
    reads[i].fill(answer ? answer->get() : nullptr);
  });
  // Merged in the order of the reads and not in the order they finished, so the notes and alerts
  // don't change places from one view to the next.
  for (std::size_t i = 0; i < reads.size(); ++i) {
    if (!notes[i].empty()) s.failed_reads.emplace(reads[i].suffix, notes[i].front());
    s.notes.insert(s.notes.end(), notes[i].begin(), notes[i].end());
  }
  // The caller's own deadline wins; the page's is used only when none was passed.
  const core::EsiDeadline* limit = deadline ? deadline.get() : core::current_page_deadline().get();
  // Set once the time is up, even if every read still came through. make_summaries doesn't cache
  // such a summary.
  s.cut_short = limit && limit->passed();

  // Comes last because it looks through the merged notes and the filled fields.
  add_alerts(s);
  return s;
}

}  // namespace

std::expected<PilotSummary, std::string> fetch_pilot_summary(std::int64_t id, const core::EsiDeadlinePtr& deadline) {
  // Always reads anew and stores nothing in the cache. This shared pointer keeps the list alive
  // while found points into it.
  const StoredPilots pilots = core::stored_pilots();
  if (!pilots) return std::unexpected(core::fmt_store_error(pilots.error()));
  auto found = std::find_if((*pilots)->begin(), (*pilots)->end(),
                            [id](const core::Character& c) { return c.character_id == id; });
  return fetch_summary_of(found == (*pilots)->end() ? nullptr : &*found, id, deadline, std::nullopt);
}

// An expired login explains every unread part, so it comes first. Nothing is returned when no
// failure is recorded for the suffix.
std::optional<std::string> unread_reason(const PilotSummary& s, std::string_view suffix) {
  if (s.login_expired) return std::string(LOGIN_EXPIRED);
  if (auto it = s.failed_reads.find(suffix); it != s.failed_reads.end()) return it->second;
  return std::nullopt;
}

namespace {

// A list made for one view, with what it holds for.
struct MadeList {
  PilotSummaryList list;
  std::uint64_t generation = 0;  // the cache's when its entries were read
  double until = 0.0;            // when its oldest cached summary ends
  bool read_again = false;       // some pilot's summary has to be read again at the next view
  bool said_again = false;       // an error that holds while the pilots and the client problem do
  // The pilot list the missing summaries were made from; null when all came from the cache or the
  // list couldn't be read.
  std::shared_ptr<const core::PilotList> pilots;
  std::optional<std::string> client_problem;
};

MadeList make_summaries(const std::vector<std::int64_t>& ids, const core::EsiDeadlinePtr& deadline) {
  MadeList made;
  // An empty slot marks a pilot still to be read; a filled one holds either a summary or an error
  // text.
  std::vector<std::optional<std::expected<SharedPilotSummary, std::string>>> found(ids.size());
  auto& cache = PILOT_STATUS_CACHE();
  bool missing = false;
  const double now = core::now_unix_secs();
  // Starts at infinity and is lowered by each summary in the list. Errors don't lower it;
  // read_again and said_again cover those.
  made.until = std::numeric_limits<double>::infinity();
  {
    // Held only for the lookups. The requests below run without it, so other threads can use the
    // cache meanwhile.
    std::lock_guard lock(cache.mutex);
    // Read under the same lock as the entries, so the number matches exactly what was found.
    made.generation = cache.generation.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto it = cache.entries.find(ids[i]);
      if (it != cache.entries.end() && now - it->second->fetched_at < PILOT_SUMMARY_TTL_SECS) {
        found[i] = it->second;
        made.until = std::min(made.until, it->second->fetched_at + PILOT_SUMMARY_TTL_SECS);
      } else {
        missing = true;
      }
    }
  }
  if (missing) {
    // One reading of the pilots, and one try at a client, for every pilot to be read: without a
    // contact saved, no pilot's client can be made, and a full fleet would find that out once a
    // pilot on every view.
    const StoredPilots pilots = core::stored_pilots();
    const std::optional<std::string> client_problem = core::esi_client_problem();
    if (pilots) made.pilots = *pilots;
    made.client_problem = client_problem;
    // Each pilot looked up once in the list (a full fleet asks for every pilot).
    std::unordered_map<std::int64_t, const core::Character*> listed;
    if (pilots) {
      listed.reserve((*pilots)->size());
      // The first of two equal ids stays, the same one find_if takes in fetch_pilot_summary. The
      // pointers lead into the list that pilots keeps alive.
      for (const auto& c : **pilots) listed.emplace(c.character_id, &c);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (found[i]) continue;
      if (!pilots) {
        found[i] = std::unexpected(core::fmt_store_error(pilots.error()));
        // The store may be readable again a moment later, so this error must not be kept for the
        // next view.
        made.read_again = true;
        continue;
      }
      const auto at = listed.find(ids[i]);
      auto fresh = fetch_summary_of(at == listed.end() ? nullptr : at->second, ids[i], deadline, client_problem);
      if (!fresh) {
        // Not logged in, or no client for anyone: nothing was asked, and asking again gives the
        // same answer while the pilots and the client problem are the same.
        const bool same_again = fresh.error() == PILOT_NOT_LOGGED_IN || fresh.error() == client_problem;
        (same_again ? made.said_again : made.read_again) = true;
        found[i] = std::unexpected(std::move(fresh.error()));
        continue;
      }
      auto shared = std::make_shared<const PilotSummary>(std::move(*fresh));
      // A summary cut short is shown this once but not cached, so its gaps don't last for the
      // whole cache lifetime.
      if (shared->cut_short) {
        made.read_again = true;
      } else {
        {
          std::lock_guard lock(cache.mutex);
          cache.entries[ids[i]] = shared;
          // The list holds for its own change; another change meanwhile may be one of its pilots.
          const std::uint64_t now_at = cache.generation.fetch_add(1, std::memory_order_relaxed) + 1;
          // If the entries were read at generation 7, the own store makes it 8, which is 7 + 1,
          // and the list moves on to 8. If another thread changed the cache in between, the own
          // store makes it 9 and the list can't be trusted for the next view.
          if (now_at == made.generation + 1) {
            made.generation = now_at;
          } else {
            made.read_again = true;
          }
        }
        watch_kept_problems(shared->notes);
        // The list holds for this summary as it would had the next view found it cached.
        made.until = std::min(made.until, shared->fetched_at + PILOT_SUMMARY_TTL_SECS);
      }
      found[i] = std::move(shared);
    }
  }
  made.list.reserve(ids.size());
  // Every slot is filled by now, as each path through the loop above sets found[i]; an empty one
  // must not be dereferenced.
  for (auto& f : found) made.list.push_back(std::move(*f));
  return made;
}

std::vector<std::expected<PilotSummary, std::string>> copied(const PilotSummaryList& list) {
  std::vector<std::expected<PilotSummary, std::string>> out;
  out.reserve(list.size());
  for (const auto& s : list) {
    if (s) {
      // A full copy, so the caller may change its summaries while the cached ones stay constant
      // for other threads.
      out.emplace_back(**s);
    } else {
      out.emplace_back(std::unexpected(s.error()));
    }
  }
  return out;
}

}  // namespace

std::expected<PilotSummary, std::string> pilot_summary(std::int64_t id, const core::EsiDeadlinePtr& deadline) {
  // One id in gives exactly one entry out, so front always exists.
  return std::move(pilot_summaries({id}, deadline).front());
}

std::vector<std::expected<PilotSummary, std::string>> pilot_summaries(const std::vector<std::int64_t>& ids,
                                                                      const core::EsiDeadlinePtr& deadline) {
  return copied(make_summaries(ids, deadline).list);
}

std::shared_ptr<const PilotSummaryList> shared_pilot_summaries_of(const core::PilotList& pilots,
                                                                  const core::EsiDeadlinePtr& deadline) {
  // Each view of a full fleet would otherwise take every pilot's summary out of the cache under
  // its one lock, and make every error again.
  struct Kept {
    std::vector<std::int64_t> ids;
    MadeList made;
    std::shared_ptr<const PilotSummaryList> list;
  };
  // Each thread keeps its own list and needs no lock for it. A change made by another thread is
  // noticed through the cache's generation.
  thread_local Kept kept;
  const auto& cache = PILOT_STATUS_CACHE();
  // The order counts as well, since the entries of the list match the pilots by position.
  const bool same_pilots = kept.list && kept.ids.size() == pilots.size() &&
                           std::equal(pilots.begin(), pilots.end(), kept.ids.begin(),
                                      [](const core::Character& c, std::int64_t id) { return c.character_id == id; });
  // The kept list is reused only if nothing in it has to be read again, the cache hasn't changed
  // and its oldest summary is still fresh. This costs one atomic read and no lock.
  if (same_pilots && !kept.made.read_again &&
      kept.made.generation == cache.generation.load(std::memory_order_relaxed) &&
      core::now_unix_secs() < kept.made.until) {
    bool holds = true;
    if (kept.made.said_again) {
      const StoredPilots stored = core::stored_pilots();
      // The lists are compared by pointer: a newly read list counts as changed even with equal
      // contents, which at worst makes the summaries once more.
      holds = stored && *stored == kept.made.pilots && core::esi_client_problem() == kept.made.client_problem;
    }
    if (holds) return kept.list;
  }
  if (!same_pilots) {
    kept.ids.clear();
    kept.ids.reserve(pilots.size());
    for (const auto& c : pilots) kept.ids.push_back(c.character_id);
  }
  kept.made = make_summaries(kept.ids, deadline);
  // A new object each time, so a caller still holding the previous list keeps it unchanged.
  kept.list = std::make_shared<const PilotSummaryList>(std::move(kept.made.list));
  kept.made.list.clear();
  return kept.list;
}

void keep_pilot_summary(std::int64_t id, PilotSummary summary) {
  auto& cache = PILOT_STATUS_CACHE();
  // Made before the lock is taken, to keep the locked part short.
  auto shared = std::make_shared<const PilotSummary>(std::move(summary));
  std::lock_guard lock(cache.mutex);
  cache.entries[id] = std::move(shared);
  cache.generation.fetch_add(1, std::memory_order_relaxed);
}

void forget_pilot_summary(std::int64_t id) {
  auto& cache = PILOT_STATUS_CACHE();
  std::lock_guard lock(cache.mutex);
  // An id that wasn't cached changes nothing, so the kept lists stay good.
  if (cache.entries.erase(id) > 0) cache.generation.fetch_add(1, std::memory_order_relaxed);
}

void forget_pilot_summaries() {
  auto& cache = PILOT_STATUS_CACHE();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
  cache.generation.fetch_add(1, std::memory_order_relaxed);
}

// ends is called with the cache locked, so it must not call any function here that takes the same
// lock.
bool forget_pilot_summaries_with(const ProblemEnds& ends) {
  auto& cache = PILOT_STATUS_CACHE();
  std::lock_guard lock(cache.mutex);
  const auto erased = std::erase_if(cache.entries, [&](const auto& entry) {
    const PilotSummary& s = *entry.second;
    // The texts are compared in the form that carries the pilot's name, so ends can tell the same
    // problem of two pilots apart.
    auto ended = [&](std::string_view text) { return ends(domain::pilot_line(s.name, text)); };
    return std::any_of(s.notes.begin(), s.notes.end(), ended) ||
           std::any_of(s.alerts.begin(), s.alerts.end(), [&](const PilotAlert& a) { return ended(a.text); });
  });
  if (erased > 0) cache.generation.fetch_add(1, std::memory_order_relaxed);
  return erased > 0;
}

// Makes no request and doesn't check the age, so the status may come from a summary past its
// lifetime. Nothing is returned for a pilot that isn't cached.
std::optional<PilotStatus> cached_pilot_status(std::int64_t id) {
  auto& cache = PILOT_STATUS_CACHE();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(id);
  if (it == cache.entries.end()) return std::nullopt;
  const PilotSummary& s = *it->second;
  PilotStatus status{s.system, s.ship, ""};
  // Tested before the empty queue, because a paused one has no finish time either and would
  // otherwise be called empty.
  if (s.queue_paused) {
    status.note = "queue paused";
  } else if (s.total_sp > 0 && s.queue_minutes_left <= 0) {
    status.note = "queue empty";
  }
  return status;
}

}  // namespace kestrin::app
