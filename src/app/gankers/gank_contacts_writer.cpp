#include "app/gankers/gank_contacts_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <vector>

#include "app/desktop/toast.hpp"
#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_store.hpp"
#include "app/gankers/gank_watch.hpp"
#include "app/jobs/kept_problems.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/log.hpp"
#include "core/store.hpp"
#include "domain/dates.hpp"
#include "domain/gank_contacts.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

namespace {

constexpr const char* LOG_TARGET = "kestrin::gankers";
constexpr const char* READ_SCOPE = "esi-characters.read_contacts.v1";
constexpr const char* WRITE_SCOPE = "esi-characters.write_contacts.v1";

bool has_scope(const core::Character& pilot, std::string_view scope) {
  return std::find(pilot.scopes.begin(), pilot.scopes.end(), scope) != pilot.scopes.end();
}

struct RunTotals {
  std::uint64_t added = 0, changed = 0, removed = 0;
  std::size_t synced = 0;  // pilots whose every step went through
  std::set<std::int64_t> added_ids;
  std::vector<std::string> notes;
};

// Stores the pilot's applied ids in the State, so that a contact is known as the writer's own
// before the request that sets it goes out.
std::expected<void, std::string> record_applied(const std::string& key, const std::set<std::int64_t>& applied) {
  std::lock_guard state_lock(GANK_STATE_LOCK);
  auto state = read_gank_state();
  if (!state) return std::unexpected(state.error());
  state->applied[key] = std::vector<std::int64_t>(applied.begin(), applied.end());
  return save_gank_state(*state);
}

// The ESI steps of one pilot; the first failure is noted and ends the pilot's steps. applied is
// kept up to date with what is in game: an add whose answer was lost may have gone through, so
// its ids count as set, and an id no longer in game is dropped once the list is read.
void apply_for_pilot(const core::Character& pilot, const std::vector<Ganker>& rows, std::set<std::int64_t>& applied,
                     RunTotals& run) {
  auto note_error = [&](const std::string& text) { run.notes.push_back(domain::pilot_line(pilot.name, text)); };
  auto client = core::character_esi(pilot.character_id);
  if (!client) return note_error(client.error());
  const std::string path = fmt::format("/characters/{}/contacts", pilot.character_id);
  const std::string key = std::to_string(pilot.character_id);
  auto current = core::esi_get_all(*client, path);
  if (!current) return note_error(current.error().text());
  const auto contacts = domain::split_contacts(**current, applied);
  const auto plan = domain::plan_contact_changes(rows, applied, contacts.others, contacts.owned);
  applied.clear();
  for (const auto& [id, standing] : contacts.owned) applied.insert(id);

  auto write = [&](const auto& edits, bool adding) {
    for (const auto& [standing, ids] : domain::group_by_standing(edits)) {
      for (std::size_t at = 0; at < ids.size(); at += domain::CONTACT_WRITE_CHUNK) {
        const std::vector<std::int64_t> chunk(
            ids.begin() + static_cast<std::ptrdiff_t>(at),
            ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + domain::CONTACT_WRITE_CHUNK)));
        const core::QueryPairs query = {{"standing", std::to_string(standing)}};
        if (adding) {
          applied.insert(chunk.begin(), chunk.end());
          if (auto recorded = record_applied(key, applied); !recorded) {
            for (auto id : chunk) applied.erase(id);
            note_error("The gank watch state can't be stored: " + recorded.error());
            return false;
          }
        }
        auto sent = adding ? core::esi_post(*client, path, nlohmann::json(chunk), query)
                           : core::esi_put(*client, path, nlohmann::json(chunk), query);
        if (!sent) {
          // Turned down by ESI: not set. With no answer, or a 2xx whose body is unreadable, the
          // add may have gone through.
          if (adding && sent.error().status >= 300) {
            for (auto id : chunk) applied.erase(id);
          }
          note_error(sent.error().text());
          return false;
        }
        if (adding) {
          // ESI answers with the ids it created; the others were not set and are not the
          // writer's (the user may add them later).
          std::set<std::int64_t> created;
          for (const auto& id : sent->value_or(nlohmann::json::array())) {
            const std::int64_t v = id.get<std::int64_t>();
            if (std::find(chunk.begin(), chunk.end(), v) != chunk.end()) created.insert(v);
          }
          for (auto id : chunk) {
            if (!created.contains(id)) applied.erase(id);
          }
          run.added_ids.insert(created.begin(), created.end());
          run.added += created.size();
        } else {
          run.changed += chunk.size();
        }
      }
    }
    return true;
  };
  if (!write(plan.add, true) || !write(plan.change, false)) return;
  for (std::size_t at = 0; at < plan.remove.size(); at += domain::CONTACT_DELETE_CHUNK) {
    const std::size_t end = std::min(plan.remove.size(), at + domain::CONTACT_DELETE_CHUNK);
    core::QueryPairs query;
    for (std::size_t i = at; i < end; ++i) query.emplace_back("contact_ids", std::to_string(plan.remove[i]));
    auto sent = core::esi_delete(*client, path, query);
    if (!sent) return note_error(sent.error().text());
    for (std::size_t i = at; i < end; ++i) applied.erase(plan.remove[i]);
    run.removed += end - at;
  }
  if (plan.left_off > 0) {
    run.notes.push_back(fmt::format("{}: contact list full, {} gankers left off.", pilot.name, plan.left_off));
  }
  ++run.synced;
}

void toast_added(const std::vector<Ganker>& rows, const std::set<std::int64_t>& added) {
  const auto picks = domain::contacts_toast_picks(rows, added);
  if (picks.red.empty() && picks.orange.empty()) return;
  auto client = core::public_esi();
  if (!client) return;
  std::vector<std::int64_t> ids = picks.red;
  ids.insert(ids.end(), picks.orange.begin(), picks.orange.end());
  const auto names = resolve_names(*client, ids);
  const std::string text = domain::contacts_toast_text(picks, {names.begin(), names.end()});
  if (!text.empty()) show_toast("Gank Watch", text);
}

}  // namespace

ContactsOutcome apply_gank_contacts(bool quiet) {
  std::lock_guard run_lock(GANK_APPLY_LOCK);
  const Cfg cfg = load_gank_cfg();
  auto store = core::open_characters();
  if (!store) return {core::fmt_store_error(store.error()), true};
  const auto pilots = core::list_characters(*store);

  // The writer removes the contacts of gankers no longer listed, so a list that can't be read
  // stops the run: taken as empty, it would remove every contact the watch set.
  const IdSet own_side = own_side_ids();
  std::vector<Ganker> rows;
  if (cfg.enabled) {
    auto listed = read_watched_gankers(cfg, own_side);
    if (!listed) {
      core::log_warn(LOG_TARGET, "contacts writer stopped: {}", listed.error());
      return {listed.error(), true};
    }
    rows = std::move(*listed);
  }

  // Without the stored applied map the writer can't tell its own contacts from the user's, so
  // a state that can't be read stops the run before any write.
  auto start_state = read_gank_state();
  if (!start_state) {
    core::log_warn(LOG_TARGET, "contacts writer stopped: {}", start_state.error());
    return {fmt::format("The gank watch state can't be read: {}", start_state.error()), true};
  }
  const auto& start = start_state->applied;
  auto working = start;

  RunTotals run;
  for (const auto& pilot : pilots) {
    const std::string key = std::to_string(pilot.character_id);
    std::set<std::int64_t> applied;
    if (auto it = working.find(key); it != working.end()) applied.insert(it->second.begin(), it->second.end());
    const bool chosen = cfg.characters.empty() || std::find(cfg.characters.begin(), cfg.characters.end(),
                                                            pilot.character_id) != cfg.characters.end();
    if (!chosen && applied.empty()) continue;
    if (pilot.needs_relogin || !has_scope(pilot, READ_SCOPE) || !has_scope(pilot, WRITE_SCOPE)) {
      if (chosen) run.notes.push_back(fmt::format("{}: allow contacts by logging in again on EVE access.", pilot.name));
      continue;
    }
    apply_for_pilot(pilot, chosen ? rows : std::vector<Ganker>{}, applied, run);
    working[key] = std::vector<std::int64_t>(applied.begin(), applied.end());
  }

  std::string not_stored;
  {
    std::lock_guard state_lock(GANK_STATE_LOCK);
    auto state = read_gank_state();
    if (state) {
      const std::string now = domain::unix_secs_to_iso(core::now_unix_secs());
      state->applied = std::move(working);
      // Synced only when a pilot's contacts were: a run that synced none is kept as such.
      if (run.synced > 0) {
        state->apply_at = now;
        state->apply_missed_at.clear();
      } else {
        state->apply_missed_at = now;
      }
      std::erase_if(state->errors, [](const std::string& e) { return !is_sweep_error(e); });
      state->errors.insert(state->errors.end(), run.notes.begin(), run.notes.end());
      if (!run.notes.empty()) state->errors_at = now;
      if (auto stored = save_gank_state(*state); !stored) not_stored = stored.error();
    } else {
      not_stored = state.error();
    }
  }
  watch_kept_problems(run.notes);
  if (!not_stored.empty()) {
    core::log_warn(LOG_TARGET, "contacts writer's state not stored: {}", not_stored);
    run.notes.push_back("The gank watch state can't be stored: " + not_stored);
  }

  const bool owned_before =
      std::any_of(start.begin(), start.end(), [](const auto& entry) { return !entry.second.empty(); });
  if (!quiet && owned_before && !run.added_ids.empty()) {
    try {
      toast_added(rows, run.added_ids);
    } catch (const std::exception& e) {
      core::log_debug(LOG_TARGET, "contacts toast dropped: {}", e.what());
    }
  }
  // With no pilot there was nothing to sync: the reply says so (the page says it beside the card).
  if (pilots.empty()) run.notes.push_back(*domain::no_pilot_to_read(0, 0, "contact list") + ".");
  // A run whose record of what it did is lost failed, whatever it changed in game.
  const bool failed =
      !not_stored.empty() || (!run.notes.empty() && run.added == 0 && run.changed == 0 && run.removed == 0);
  return {domain::contacts_message(run.added, run.changed, run.removed, run.notes), failed};
}

void gank_contacts_thread() {
  try {
    (void)apply_gank_contacts(true);
  } catch (const std::exception& e) {
    core::log_warn(LOG_TARGET, "contacts writer stopped: {}", e.what());
  } catch (...) {
    core::log_warn(LOG_TARGET, "contacts writer stopped");
  }
}

}  // namespace kestrin::app
