#pragma once
// The notifier's pure steps: notices by key, which of them are new and may toast, and how
// they group into toasts.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrin::domain {

struct Notice {
  std::string key;    // the condition's identity across runs
  std::string title;  // notices of one title share a toast
  std::string text;
  bool operator==(const Notice&) const = default;
};
using NoticeMap = std::map<std::string, Notice>;

// The signed decimal between the key's first and second colon (or its end); nothing when
// there is no colon or it doesn't parse.
std::optional<std::int64_t> notice_pilot_id(std::string_view key);
// The notices whose key was not active before and whose pilot (if any) was checked; by key.
std::vector<Notice> notices_to_toast(const NoticeMap& notices, const std::set<std::string>& active,
                                     const std::set<std::int64_t>& failed_pilots);
// One (title, text) per title, in the order of each title's first notice: at most the first
// three texts, joined by " · ".
std::vector<std::pair<std::string, std::string>> toast_groups(const std::vector<Notice>& notices);
// Inserts every element of the array that is a string; anything else is skipped.
void json_strings_into_set(const nlohmann::json& array, std::set<std::string>& out);

}  // namespace kestrin::domain
