/*
 * Works out which corporations and alliances characters belong to, and from that the ids the watch
 * leaves alone, asking ESI only when a cached answer is missing or too old. lookup_affiliations
 * fills the per-character cache that affiliations_still later checks an earlier answer against
 * without a request. The two shared set builders hold their own mutex through a whole rebuild, and
 * the contacts one calls lookup_affiliations meanwhile. A failed request shrinks a result instead
 * of raising an error.
 */
#include "app/gankers/gank_affiliations.hpp"

#include <algorithm>

#include <string>

#include <fmt/format.h>
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/store.hpp"
#include "domain/gank_contacts.hpp"
#include "domain/json_read.hpp"

namespace kestrin::app {

Affiliations lookup_affiliations(const std::vector<std::int64_t>& character_ids) {
  // Read once before any request, so entries are stamped slightly early and expire a little
  // sooner, not later.
  const double now = core::now_unix_secs();
  Affiliations out;
  std::vector<std::int64_t> missing;
  {
    std::lock_guard lock(AFFILIATION_CACHE.mutex);
    for (auto id : character_ids) {
      auto it = AFFILIATION_CACHE.entries.find(id);
      if (it != AFFILIATION_CACHE.entries.end() && now - it->second.fetched_at < AFFILIATION_TTL_SECS) {
        out[id] = {it->second.corporation_id, it->second.alliance_id};
      } else {
        // An expired entry counts as missing and isn't kept as a fallback: if ESI then fails, the
        // id is absent from the result.
        missing.push_back(id);
      }
    }
  }
  if (missing.empty()) return out;
  auto client = core::public_esi();
  if (!client) return out;
  // 2,500 missing ids go out as 0 to 999, 1,000 to 1,999 and 2,000 to 2,499.
  for (std::size_t at = 0; at < missing.size(); at += AFFILIATION_CHUNK) {
    const std::size_t end = std::min(missing.size(), at + AFFILIATION_CHUNK);
    nlohmann::json body(std::vector<std::int64_t>(missing.begin() + static_cast<std::ptrdiff_t>(at),
                                                  missing.begin() + static_cast<std::ptrdiff_t>(end)));
    auto answer = core::esi_post(*client, "/characters/affiliation", body);
    // A failed chunk is skipped and the rest are still asked. Its ids stay uncached or expired, so
    // the next call asks for them again.
    if (!answer || !*answer || !(*answer)->is_array()) continue;
    std::lock_guard lock(AFFILIATION_CACHE.mutex);
    for (const auto& e : **answer) {
      const std::int64_t character = domain::json_i64(e, "character_id");
      const std::int64_t corp = domain::json_i64(e, "corporation_id");
      const std::int64_t alliance = domain::json_i64(e, "alliance_id");
      AFFILIATION_CACHE.entries[character] = {now, corp, alliance};
      out[character] = {corp, alliance};
    }
  }
  return out;
}

bool affiliations_still(const std::vector<std::int64_t>& character_ids, const Affiliations& seen) {
  // Relies on distinct ids: {5, 5} against a result holding 5 compares 2 with 1 and gives false.
  // An id ESI left unanswered also makes `seen` smaller, so the caller has to look up again.
  if (character_ids.size() != seen.size()) return false;
  const double now = core::now_unix_secs();
  std::lock_guard lock(AFFILIATION_CACHE.mutex);
  for (auto id : character_ids) {
    auto it = AFFILIATION_CACHE.entries.find(id);
    // The exact opposite of the lookup's freshness test: at 3,600 s an entry is expired for both.
    if (it == AFFILIATION_CACHE.entries.end() || now - it->second.fetched_at >= AFFILIATION_TTL_SECS) return false;
    auto was = seen.find(id);
    if (was == seen.end() || was->second != std::pair(it->second.corporation_id, it->second.alliance_id)) return false;
  }
  return true;
}

namespace {

std::vector<core::Character> own_pilots() {
  auto store = core::open_characters();
  // A store that can't be opened reads as having no pilots.
  if (!store) return {};
  return core::list_characters(*store);
}

bool has_scope(const core::Character& pilot, std::string_view scope) {
  return std::find(pilot.scopes.begin(), pilot.scopes.end(), scope) != pilot.scopes.end();
}

}  // namespace

IdSet own_side_ids() { return *shared_own_side_ids(); }

std::shared_ptr<const IdSet> shared_own_side_ids() {
  std::lock_guard lock(OWN_SIDE_CACHE.mutex);
  const double now = core::now_unix_secs();
  if (OWN_SIDE_CACHE.slot && now - OWN_SIDE_CACHE.slot->first < OWN_SIDE_TTL_SECS) return OWN_SIDE_CACHE.slot->second;
  IdSet ids;
  const auto pilots = own_pilots();
  nlohmann::json body = nlohmann::json::array();
  for (const auto& p : pilots) {
    ids.insert(p.character_id);
    body.push_back(p.character_id);
  }
  if (!pilots.empty()) {
    if (auto client = core::public_esi()) {
      auto answer = core::esi_post(*client, "/characters/affiliation", body);
      if (answer && *answer && (*answer)->is_array()) {
        for (const auto& e : **answer) {
          for (const char* key : {"corporation_id", "alliance_id"}) {
            // Ids of 0 or below stand for no group and must stay out of the set.
            if (auto id = domain::json_i64(e, key); id > 0) ids.insert(id);
          }
        }
      }
    }
  }
  auto shared = std::make_shared<const IdSet>(std::move(ids));
  // Replaces the slot only; a caller still holding the previous set keeps it alive through its own
  // pointer.
  OWN_SIDE_CACHE.slot.emplace(now, shared);
  return shared;
}

IdSet read_contacts() { return *shared_contacts(); }

std::shared_ptr<const IdSet> shared_contacts() {
  std::lock_guard lock(CONTACTS_CACHE.mutex);
  const double now = core::now_unix_secs();
  if (CONTACTS_CACHE.slot && now - CONTACTS_CACHE.slot->first < CONTACTS_TTL_SECS) return CONTACTS_CACHE.slot->second;
  const auto pilots = own_pilots();
  std::vector<std::int64_t> pilot_ids;
  for (const auto& p : pilots) pilot_ids.push_back(p.character_id);
  const Affiliations affiliations = pilot_ids.empty() ? Affiliations{} : lookup_affiliations(pilot_ids);
  IdSet friendly;
  for (const auto& [character, groups] : affiliations) {
    // An NPC corporation is shared by unrelated players, so counting it as friendly would spare
    // strangers.
    if (groups.first > 0 && !is_npc_corp(groups.first)) friendly.insert(groups.first);
    if (groups.second > 0) friendly.insert(groups.second);
  }
  IdSet corps_tried, alliances_tried;
  for (const auto& p : pilots) {
    // Only this pilot's contact reads are skipped; its corporation and alliance were already added
    // above.
    if (p.needs_relogin) continue;
    auto client = core::character_esi(p.character_id);
    if (!client) continue;
    auto read = [&](const std::string& path) {
      auto answer = core::esi_get_all(*client, path);
      // A failed read adds nothing, and the other lists are still read.
      if (!answer) return;
      for (auto id : domain::positive_contact_ids(**answer)) friendly.insert(id);
    };
    if (has_scope(p, "esi-characters.read_contacts.v1")) read(fmt::format("/characters/{}/contacts", p.character_id));
    auto known = affiliations.find(p.character_id);
    if (known == affiliations.end()) continue;
    const auto [corp, alliance] = known->second;
    // The insert comes last on purpose: a pilot without the scope doesn't mark the corporation as
    // tried, so a corporation mate with the scope can still read it.
    if (corp > 0 && !is_npc_corp(corp) && has_scope(p, "esi-corporations.read_contacts.v1") &&
        corps_tried.insert(corp).second) {
      read(fmt::format("/corporations/{}/contacts", corp));
    }
    if (alliance > 0 && has_scope(p, "esi-alliances.read_contacts.v1") && alliances_tried.insert(alliance).second) {
      read(fmt::format("/alliances/{}/contacts", alliance));
    }
  }
  // Holds the set to ids above 0 whatever the contact lists contained.
  std::erase_if(friendly, [](std::int64_t id) { return id <= 0; });
  auto shared = std::make_shared<const IdSet>(std::move(friendly));
  CONTACTS_CACHE.slot.emplace(now, shared);
  return shared;
}

}  // namespace kestrin::app
