// Fuzz target: zKillboard's answer of a system's recent kills, read for the residents of a
// wormhole system (groups, latest kill, its age).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/user_db.hpp"
#include "domain/chain_kills.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrin::domain;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto answer = kestrin::core::parse_json_value(text);
  if (!answer) return 0;
  std::vector<nlohmann::json> records;
  if (answer->is_array()) records.assign(answer->begin(), answer->end());
  const double now = 1.7e9;
  (void)aggregate_system_kills(records, kill_cutoff_text(now), [](std::int64_t type_id) { return type_id % 3 == 0; });
  if (auto latest = latest_kill_time(records)) (void)kill_age_text(*latest, now);
  for (const auto& r : records) {
    if (r.is_object() && r.contains("killmail_time") && r["killmail_time"].is_string()) {
      (void)kill_age_text(r["killmail_time"].get<std::string>(), now);
    }
  }
  return 0;
}
