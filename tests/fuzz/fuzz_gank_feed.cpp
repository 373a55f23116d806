// Fuzz target: the gank feed's reading of outside bytes, as one run does it. The input is cut
// at each "\n\n": the stored state first, then the answer for the feed's sequence.json, then
// one answer per feed file; each part is decoded as the feed decodes an answer. The steps run
// on what reads (head threshold and position, the records kept, merged into the state, stored
// and read back, the alerts and their toast texts), and the promises of each step are checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/user_db.hpp"
#include "domain/gank_alerts.hpp"
#include "domain/gank_area.hpp"
#include "domain/gank_feed_steps.hpp"
#include "domain/gank_killmail.hpp"
#include "domain/gank_state.hpp"
#include "domain/json_read.hpp"

namespace {

using namespace kestrin::domain;

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string_view> parts_of(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto cut = text.find("\n\n");
    parts.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return parts;
    text.remove_prefix(cut + 2);
  }
}

template <class Record>
void check_merged(const std::vector<Record>& kept, const std::string& cutoff) {
  std::set<std::int64_t> ids;
  for (const auto& r : kept) {
    check(ids.insert(r.killmail_id).second);
    check(!(r.time < cutoff));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = parts_of(std::string_view(reinterpret_cast<const char*>(data), size));

  State state;
  if (auto stored = kestrin::core::parse_json_value(parts[0])) {
    auto read = state_from_json(*stored);
    if (read) state = std::move(*read);
  }
  // The state's own form reads back as the same state.
  auto again = state_from_json(state_to_json(state));
  check(again.has_value() && *again == state);

  std::int64_t seq = state.seq;
  const double t0 = 1.8e9;
  for (double checked : {0.0, t0 - 60.0, t0 - 1000.0}) {
    if (auto threshold = feed_head_threshold(checked, t0, seq); threshold && parts.size() > 1) {
      if (auto head = kestrin::core::parse_json_value(parts[1])) {
        const std::int64_t moved = seq_after_head(seq, *head, *threshold);
        // The position stays, or moves to the head's own number, which is above 0.
        if (moved != seq) {
          check(moved > 0);
          check(head->is_object() && json_as_i64((*head)["sequence"]) == moved);
        }
        seq = moved;
      }
    }
  }

  Area area;
  area.systems = {30000142, 30002187};
  area.alert_systems = {{30000142, 0}, {30002053, 2}};
  const std::string cutoff = "2026-12-20T00:00:00Z";
  std::vector<Killmail> kills;
  std::vector<Concorded> concord;
  std::vector<Fight> fights;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    auto file = kestrin::core::parse_json_value(parts[i]);
    if (!file) continue;
    auto found = select_gank_kills({*file}, area, cutoff);
    kills.insert(kills.end(), found.begin(), found.end());
    if (auto c = concorded_from_killmail(*file); c && area.alert_systems.contains(c->system_id)) {
      concord.push_back(std::move(*c));
    }
    if (auto f = fight_from_killmail(*file); f && area.alert_systems.contains(f->system_id)) {
      fights.push_back(std::move(*f));
    }
  }
  state.seq = seq;
  const std::string cutoff24 = "2026-12-23T00:00:00Z";
  merge_concorded(state.concord, concord, cutoff24);
  merge_fights(state.fights, fights, cutoff24);
  check_merged(state.concord, cutoff24);
  check_merged(state.fights, cutoff24);
  auto stored = state_from_json(state_to_json(state));
  check(stored.has_value() && *stored == state);

  const auto alerts = build_gank_alerts(kills, state.concord, state.fights, area.alert_systems, cutoff);
  const auto shown = alerts_to_toast(alerts, "2026-12-24T00:00:00Z", state.toasted);
  check(shown.size() <= alerts.size());
  for (const auto& a : shown) {
    check(a.ganks + a.concord_kills != 0 || a.camp);
    check(!gank_toast_title(a, "Jita", "Perimeter").empty());
    check(!gank_toast_text(a, "1.2b").empty());
  }
  return 0;
}
