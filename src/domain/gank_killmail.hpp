#pragma once
// Reading zKillboard records for the gank watch: the killmail, its player attackers and
// labels, whether it is a gank, a fight or CONCORD's kill of a ganker, and which ganks lie
// in the watched area. Every reader accepts a record with its killmail under "esi" or at its
// top level, and never fails.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/gank_area.hpp"
#include "domain/gank_state.hpp"

namespace kestrin::domain {

inline constexpr std::int64_t CONCORD_CORPORATION_ID = 1000125;

// The texts of "/zkb/labels" in order; other items skipped.
std::vector<std::string> killmail_labels(const nlohmann::json& record);
// One Attacker per element with a positive integer character_id, in order.
std::vector<Attacker> killmail_attackers(const nlohmann::json& attackers);
// Nothing without a text killmail_time or with killmail_id 0 (a float or missing counts as 0).
std::optional<Killmail> decode_killmail(const nlohmann::json& record);
// Labelled "ganked", or labelled "loc:highsec" with a player attacker at security -5.0 or lower.
bool is_gank(const nlohmann::json& record);
// A "pvp" record that is no gank and has player attackers.
std::optional<Fight> fight_from_killmail(const nlohmann::json& record);
// A record with CONCORD among its attackers, for its victim.
std::optional<Concorded> concorded_from_killmail(const nlohmann::json& record);
// The kill lies in the area's systems or alert systems and is timed at or after cutoff.
bool gank_kill_selected(const Killmail& kill, const Area& area, const std::string& cutoff);
// The ganks of records that decode and are selected, in record order.
std::vector<Killmail> select_gank_kills(const std::vector<nlohmann::json>& records, const Area& area,
                                        const std::string& cutoff);

}  // namespace kestrin::domain
