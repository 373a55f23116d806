#pragma once
// The gank feed's pure steps: when to read the feed's head and where it moves the position,
// merging the CONCORD kills and fights found into the kept ones, and which alerts toast with
// what texts.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/gank_alerts.hpp"
#include "domain/gank_state.hpp"

namespace kestrin::domain {

inline constexpr std::int64_t FEED_FIRST_JUMP = 5000;
inline constexpr std::int64_t FEED_LATER_JUMP = 60;
inline constexpr double FEED_HEAD_STALE_SECS = 900.0;

// The jump threshold of a head read, or nothing when the head is not read: 5000 on the
// process's first run (checked_at 0), 60 when nothing was checked for more than 900 s or the
// position is unknown (seq 0).
std::optional<std::int64_t> feed_head_threshold(double checked_at, double t0, std::int64_t seq);
// The position after reading the head: the head's "sequence" (an integer above 0) when seq is
// 0 or lies more than threshold behind it; otherwise, and for any other value, seq.
std::int64_t seq_after_head(std::int64_t seq, const nlohmann::json& head, std::int64_t threshold);

// Appends each found record whose killmail id is not kept yet, then drops the kept ones timed
// before cutoff, in order.
void merge_concorded(std::vector<Concorded>& kept, const std::vector<Concorded>& found, const std::string& cutoff);
void merge_fights(std::vector<Fight>& kept, const std::vector<Fight>& found, const std::string& cutoff);

// The alerts to toast, in order: with ganks or CONCORD kills, or a camp, whose latest is not
// before since and after toasted.
std::vector<GankAlert> alerts_to_toast(const std::vector<GankAlert>& alerts, const std::string& since,
                                       const std::string& toasted);
// "{Ganking|Possible camp} in {system}, {n} jump{s} from {centre}".
std::string gank_toast_title(const GankAlert& alert, const std::string& system_name, const std::string& center);
// The ganks (with ", {isk} lost" when ISK was lost), CONCORD kills and fights that happened,
// and "last HH:MM", joined with " · ".
std::string gank_toast_text(const GankAlert& alert, const std::string& isk_lost_short);

}  // namespace kestrin::domain
