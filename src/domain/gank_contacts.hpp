#pragma once
// The contacts writer's pure steps: reading a pilot's contact list, planning the edits that
// bring its gank contacts in line with the ganker list, batching them by standing, and the
// texts of its message and toast.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/gankers.hpp"

namespace kestrin::domain {

inline constexpr std::size_t CONTACT_LIST_ROOM = 1024;
inline constexpr std::size_t CONTACT_WRITE_CHUNK = 100;
inline constexpr std::size_t CONTACT_DELETE_CHUNK = 20;
inline constexpr std::int32_t RED_STANDING = -10;
inline constexpr std::int32_t ORANGE_STANDING = -5;

struct ContactPlan {
  std::vector<std::pair<std::int64_t, std::int32_t>> add;
  std::vector<std::pair<std::int64_t, std::int32_t>> change;
  std::vector<std::int64_t> remove;  // ascending
  std::uint64_t left_off = 0;
  bool operator==(const ContactPlan&) const = default;
};

// A pilot's current contacts split by what the writer owns: the standings of the owned ones
// (contact ids in applied) and the ids of all others. Only elements whose "contact_id" is an
// integer above 0 count; a fractional standing is rounded half away from zero and clamped to
// 32 bits, a missing or non-numeric one reads as 0. A value that is no array is no contacts.
struct PilotContacts {
  std::unordered_map<std::int64_t, std::int32_t> owned;
  std::unordered_set<std::int64_t> others;
};
PilotContacts split_contacts(const nlohmann::json& contacts, const std::set<std::int64_t>& applied);

// The ids of a contact list's elements with a positive standing (a JSON number above 0) and a
// "contact_id" above 0; nothing when the value is no array.
std::vector<std::int64_t> positive_contact_ids(const nlohmann::json& contacts);

// The edits for one pilot: the rows not among its own contacts, as many as fit into the
// 1,024 contacts with the others, at -10 for two or more kills and -5 for one; owned contacts
// missing from the game added again, those at another standing changed; owned ids no longer
// among the kept rows removed.
ContactPlan plan_contact_changes(const std::vector<Ganker>& rows, const std::set<std::int64_t>& applied,
                                 const std::unordered_set<std::int64_t>& others,
                                 const std::unordered_map<std::int64_t, std::int32_t>& owned);

// (standing, ids) per distinct standing, ascending, the ids in list order.
std::vector<std::pair<std::int32_t, std::vector<std::int64_t>>> group_by_standing(
    const std::vector<std::pair<std::int64_t, std::int32_t>>& edits);

// "{} contacts added, {} standings changed, {} removed." and, with notes, a blank and the
// notes joined with blanks.
std::string contacts_message(std::uint64_t added, std::uint64_t changed, std::uint64_t removed,
                             const std::vector<std::string>& notes);

// The rows added this run, red (two or more kills) and orange, in list order and at most five
// of each.
struct ToastPicks {
  std::vector<std::int64_t> red;
  std::vector<std::int64_t> orange;
};
ToastPicks contacts_toast_picks(const std::vector<Ganker>& rows, const std::set<std::int64_t>& added);
// "Set red: {}" and "Set orange: {}" for the named picks (ids without a name left out), joined
// with ". "; empty when neither has a name.
std::string contacts_toast_text(const ToastPicks& picks, const std::unordered_map<std::int64_t, std::string>& names);

}  // namespace kestrin::domain
