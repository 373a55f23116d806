/*
 * Decides which notices are shown and merges them into toasts. A notice is dropped when its key is
 * already active or its key names a failed pilot; the rest are grouped by title. The JSON helper
 * adds strings to a set the caller owns.
 */
#include "domain/notices.hpp"

#include "domain/text.hpp"

namespace kestrin::domain {

std::optional<std::int64_t> notice_pilot_id(std::string_view key) {
  const auto first = key.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = key.substr(first + 1);
  // Without a second colon find gives npos and substr keeps the whole rest, so "a:42" and "a:42:b"
  // both yield 42.
  rest = rest.substr(0, rest.find(':'));
  return parse_i64_strict(rest);
}

std::vector<Notice> notices_to_toast(const NoticeMap& notices, const std::set<std::string>& active,
                                     const std::set<std::int64_t>& failed_pilots) {
  std::vector<Notice> out;
  for (const auto& [key, notice] : notices) {
    if (active.contains(key)) continue;
    const auto pilot = notice_pilot_id(key);
    // A key without a pilot id can't be tied to a failed check, so it passes.
    if (pilot && failed_pilots.contains(*pilot)) continue;
    out.push_back(notice);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> toast_groups(const std::vector<Notice>& notices) {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (const auto& n : notices) {
    auto it = groups.begin();
    while (it != groups.end() && it->first != n.title) ++it;
    if (it == groups.end()) {
      groups.emplace_back(n.title, std::vector<std::string>{});
      // emplace_back may reallocate and invalidate the iterator, so it is set again.
      it = groups.end() - 1;
    }
    if (it->second.size() < 3) it->second.push_back(n.text);
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [title, texts] : groups) out.emplace_back(title, join(texts, " · "));
  return out;
}

void json_strings_into_set(const nlohmann::json& array, std::set<std::string>& out) {
  if (!array.is_array()) return;
  for (const auto& v : array) {
    if (v.is_string()) out.insert(v.get<std::string>());
  }
}

}  // namespace kestrin::domain
