// The notifier's pure steps: pilot ids in keys, what toasts, the grouping.
#include <gtest/gtest.h>

#include "domain/notices.hpp"

namespace kestrin::domain {
namespace {

TEST(Notices, PilotIdOfKey) {
  // The id is the whole text between the first colon and the next one, or the end of the key. A
  // sign is accepted, but a blank, a trailing letter, an empty part or a number too big for 64
  // bits gives no id.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"queue-empty:90000001", 90000001},
      {"loss:90000001:123", 90000001},
      {"order:-5:1", -5},
      {"order:+7:1", 7},
      {"staple", std::nullopt},
      {"staple:34x", std::nullopt},
      {"loss::1", std::nullopt},
      {"loss:99999999999999999999:1", std::nullopt},
      {"loss: 1:2", std::nullopt},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(notice_pilot_id(key), want) << key;
}

TEST(Notices, NewOnesOfCheckedPilotsToastGroupedByTitle) {
  NoticeMap notices;
  const auto add = [&](const std::string& key, const std::string& title, const std::string& text) {
    notices[key] = Notice{key, title, text};
  };
  add("loss:1:10", "Ann: ship lost", "Check the Alerts tab.");
  add("loss:1:11", "Ann: ship lost", "Check the Alerts tab.");
  for (int i = 1; i <= 5; ++i) add("order:1:" + std::to_string(i), "Ann: order outbid", "Item " + std::to_string(i));
  add("queue-empty:2", "Bob: skill queue empty", "Nothing is training.");
  add("queue-empty:1", "Ann: skill queue empty", "Nothing is training.");
  add("staple:34", "Restock", "Tritanium");

  // Ten notices go in. The second argument holds keys already known and the third pilots to leave
  // out, so "queue-empty:1" and "queue-empty:2" drop and eight remain. The 34 in "staple:34" also
  // reads as an id, but isn't in the set.
  const auto toasted = notices_to_toast(notices, {"queue-empty:1"}, {2});
  EXPECT_EQ(toasted.size(), 8u);
  EXPECT_EQ(toasted.front().key, "loss:1:10");
  // Equal texts under one title are repeated, not merged, and a group shows at most three: five
  // outbid orders give Items 1 to 3.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Ann: ship lost", "Check the Alerts tab. · Check the Alerts tab."},
      {"Ann: order outbid", "Item 1 · Item 2 · Item 3"},
      {"Restock", "Tritanium"},
  };
  EXPECT_EQ(toast_groups(toasted), want);
}

TEST(Notices, JsonStringsIntoSet) {
  // Strings are added to what the set already holds. Other elements are skipped, nested arrays are
  // not searched, and an object in place of the array changes nothing.
  std::set<std::string> out{"kept"};
  json_strings_into_set(nlohmann::json::parse(R"(["a", 1, null, "b", ["c"], "a"])"), out);
  EXPECT_EQ(out, (std::set<std::string>{"a", "b", "kept"}));
  json_strings_into_set(nlohmann::json::parse(R"({"x": "y"})"), out);
  EXPECT_EQ(out.size(), 3u);
}

}  // namespace
}  // namespace kestrin::domain
