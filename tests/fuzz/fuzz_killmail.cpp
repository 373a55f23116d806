// Fuzz target: killmail records as the R2Z2 feed and zKillboard hand them out (the gank
// watch's readers, alerts and camp test), and the gank watch's stored settings and state.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/user_db.hpp"
#include "domain/gank_alerts.hpp"
#include "domain/gank_area.hpp"
#include "domain/gank_killmail.hpp"
#include "domain/gank_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrin::domain;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = kestrin::core::parse_json_value(text);
  if (!parsed) return 0;
  const nlohmann::json& value = *parsed;

  (void)cfg_from_json(value);
  (void)state_from_json(value);
  (void)attackers_from_json(value);

  // An array is split into one record per element and any other value becomes a single record, so
  // `[{}, 7]` gives two records, `{}` gives one and `[]` gives none.
  std::vector<nlohmann::json> records;
  if (value.is_array()) {
    records.assign(value.begin(), value.end());
  } else {
    records.push_back(value);
  }
  Area area;
  area.systems = {30000142, 30002187};
  area.alert_systems = {{30000142, 0}, {30002053, 2}};
  std::vector<Concorded> concord;
  std::vector<Fight> fights;
  for (const auto& record : records) {
    (void)killmail_labels(record);
    (void)is_gank(record);
    // Indexing a const JSON object with a missing key is undefined behaviour in nlohmann::json, so
    // the contains test has to come before the lookup.
    if (record.is_object() && record.contains("attackers")) (void)killmail_attackers(record["attackers"]);
    // Fights and CONCORD records are gathered here with no test of their system, so the alert
    // builder also gets ones outside alert_systems.
    if (auto fight = fight_from_killmail(record)) fights.push_back(std::move(*fight));
    if (auto c = concorded_from_killmail(record)) concord.push_back(std::move(*c));
    if (auto kill = decode_killmail(record)) (void)gank_kill_selected(*kill, area, "");
  }
  const auto kills = select_gank_kills(records, area, "");
  (void)build_gank_alerts(kills, concord, fights, area.alert_systems, "");
  (void)detect_camp(fights);
  // Only the kills that passed the selection reach this text step, so a plain record that isn't
  // selected stops short of it.
  for (const auto& kill : kills) (void)attackers_text(kill.attackers);
  return 0;
}
