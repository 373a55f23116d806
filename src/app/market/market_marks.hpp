#pragma once
// The user's marks of trades just made in game, kept in three settings for a short while so
// the pages, the ticket and the scans don't offer the same trade again before ESI catches up.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/flip_marks.hpp"

namespace kestrin::app {

struct MarkReply {
  bool ok = false;
  std::string message;
  bool operator==(const MarkReply&) const = default;
};

// A mark from a page button ("buy", "sell" or "modify"), checked and saved. A failed save
// doesn't change the answer.
MarkReply mark_flip(std::string_view kind, std::string_view pilot, std::int64_t type_id, std::int64_t order_id,
                    double price);
// Prunes the kind's setting and sets the item's entry. Saves of one setting run one at a
// time; a setting that can't be read is left as it is (the mark is dropped).
void save_flip_mark(std::string_view kind, const domain::MarkItem& item);
// Keys of the setting's entries younger than `kept_secs`; none when it can't be read.
std::set<std::string> recent_mark_keys(std::string_view setting, double kept_secs);
// Fresh buy marks (45 minutes) and sell marks (70 minutes) that carry a price.
std::vector<domain::FlipMark> recent_flip_marks();

}  // namespace kestrin::app
