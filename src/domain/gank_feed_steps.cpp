/*
 * Decides where the feed position moves, folds new findings into the kept records, and picks and
 * words the alerts worth a toast. The threshold from feed_head_threshold is what seq_after_head
 * takes; without one, the head is not read. The functions hold no state between calls, so the
 * position, the kept records and the toast mark belong to the caller.
 */
#include "domain/gank_feed_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "domain/json_read.hpp"

namespace kestrin::domain {

namespace {

const char* plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

template <class Record>
void merge_records(std::vector<Record>& kept, const std::vector<Record>& found, const std::string& cutoff) {
  std::set<std::int64_t> ids;
  for (const auto& r : kept) ids.insert(r.killmail_id);
  for (const auto& r : found) {
    // The id set grows with each append, so a killmail repeated within found is also kept once.
    if (ids.insert(r.killmail_id).second) kept.push_back(r);
  }
  // Runs after the merge so that old and new records meet the same limit; a time equal to cutoff
  // stays.
  std::erase_if(kept, [&](const Record& r) { return r.time < cutoff; });
}

}  // namespace

std::optional<std::int64_t> feed_head_threshold(double checked_at, double t0, std::int64_t seq) {
  // Tested first, so a first run with seq 0 gets 5000 and not 60.
  if (checked_at == 0.0) return FEED_FIRST_JUMP;
  // Exactly 900 seconds is not yet stale.
  if (t0 - checked_at > FEED_HEAD_STALE_SECS || seq == 0) return FEED_LATER_JUMP;
  return std::nullopt;
}

std::int64_t seq_after_head(std::int64_t seq, const nlohmann::json& head, std::int64_t threshold) {
  if (!head.is_object()) return seq;
  auto it = head.find("sequence");
  if (it == head.end()) return seq;
  auto value = json_as_i64(*it);
  if (!value || *value <= 0) return seq;
  if (seq == 0) return *value;
  // In 128 bits: a stored position below 0 must not overflow the distance.
  const __int128 behind = static_cast<__int128>(*value) - static_cast<__int128>(seq);
  // With seq 1000 and threshold 60, a head at 1060 keeps 1000, while 1061 moves the position to
  // 1061 and skips what lies between. A head below seq gives a negative distance and changes
  // nothing.
  return behind > threshold ? *value : seq;
}

void merge_concorded(std::vector<Concorded>& kept, const std::vector<Concorded>& found, const std::string& cutoff) {
  merge_records(kept, found, cutoff);
}

void merge_fights(std::vector<Fight>& kept, const std::vector<Fight>& found, const std::string& cutoff) {
  merge_records(kept, found, cutoff);
}

std::vector<GankAlert> alerts_to_toast(const std::vector<GankAlert>& alerts, const std::string& since,
                                       const std::string& toasted) {
  std::vector<GankAlert> out;
  for (const auto& a : alerts) {
    // Fights alone do not toast unless they form a camp.
    if (a.ganks + a.concord_kills == 0 && !a.camp) continue;
    // One toasted mark serves all systems. Strictly later is required, so an alert with no newer
    // event does not toast twice; a latest equal to since still passes.
    if (a.latest < since || !(a.latest > toasted)) continue;
    out.push_back(a);
  }
  return out;
}

std::string gank_toast_title(const GankAlert& alert, const std::string& system_name, const std::string& center) {
  // A camp with any gank or CONCORD kill is titled "Ganking"; only fights alone read as a possible
  // camp.
  const char* word = alert.ganks + alert.concord_kills == 0 ? "Possible camp" : "Ganking";
  return fmt::format("{} in {}, {} jump{} from {}", word, system_name, alert.jumps, alert.jumps == 1 ? "" : "s",
                     center);
}

std::string gank_toast_text(const GankAlert& alert, const std::string& isk_lost_short) {
  std::vector<std::string> parts;
  if (alert.ganks != 0) {
    parts.push_back(fmt::format("{} gank{}{}", alert.ganks, plural(alert.ganks),
                                alert.isk_lost > 0 ? fmt::format(", {} lost", isk_lost_short) : std::string()));
  }
  if (alert.concord_kills != 0) {
    parts.push_back(fmt::format("{} CONCORD kill{}", alert.concord_kills, plural(alert.concord_kills)));
  }
  if (alert.fights != 0) parts.push_back(fmt::format("{} fight{}", alert.fights, plural(alert.fights)));
  // Cuts HH:MM out of YYYY-MM-DDTHH:MM, which takes 16 characters. The length test also keeps
  // substr from throwing on a short or empty time, which leaves the clock part blank.
  parts.push_back(fmt::format("last {}", alert.latest.size() >= 16 ? alert.latest.substr(11, 5) : std::string()));
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += " \u00b7 ";
    out += p;
  }
  return out;
}

}  // namespace kestrin::domain
