#pragma once
// The mining ledger: the game's daily totals summed per key, their growth between two checks,
// timed mining sessions, and the figures of the mining screen.
#include <nlohmann/json.hpp>

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/hubs.hpp"

namespace kestrin::domain {

inline constexpr std::string_view MINING_SCOPE = "esi-industry.read_character_mining.v1";

struct MiningKey {
  std::string date;  // "YYYY-MM-DD"
  std::int64_t type_id = 0;
  std::int64_t solar_system_id = 0;
  auto operator<=>(const MiningKey&) const = default;
};
// One pilot's ledger: quantity per (date, type, system).
using MiningLedgerTotals = std::map<MiningKey, std::int64_t>;

// One row of the game's ledger as read from its answer.
struct MiningLedgerEntry {
  std::string date;  // the first 10 characters, empty when missing
  std::int64_t type_id = 0;
  std::int64_t solar_system_id = 0;
  std::int64_t quantity = 0;
};

struct MiningIncrease {
  std::string date;
  std::int64_t type_id = 0;
  std::int64_t solar_system_id = 0;
  std::int64_t increase = 0;
  bool operator==(const MiningIncrease&) const = default;
};

struct MiningLedgerRow {
  std::int64_t character_id = 0;
  std::string date;
  std::int64_t type_id = 0;
  std::int64_t quantity = 0;
};

struct MiningTick {
  double ts = 0;  // the check that saw the growth
  std::int64_t character_id = 0;
  std::int64_t type_id = 0;
  std::int64_t quantity = 0;
  double span = 0;  // seconds since the pilot's previous check
};

// The rows of an ESI mining ledger answer (nothing when it is not an array).
std::vector<MiningLedgerEntry> parse_mining_ledger(const nlohmann::json& body);
MiningLedgerTotals sum_mining_ledger(const std::vector<MiningLedgerEntry>& rows);
// Every key of the new totals above its stored quantity (0 when not stored), by how much.
std::vector<MiningIncrease> mining_ledger_increases(const MiningLedgerTotals& stored, const MiningLedgerTotals& fresh);

// ---- The mining screen's figures ----

struct MiningPilot {
  std::string name;
  std::string account;  // empty when none
  std::vector<std::string> scopes;
  std::int64_t character_id = 0;
  bool checked = false;  // the pilot's ledger was read at least once

  bool operator==(const MiningPilot&) const = default;
};

struct MiningPilotRow {
  std::string name;
  std::string account;  // "Unassigned" when none
  std::int64_t character_id = 0;
  double today_isk = 0;
  double week_isk = 0;
  double month_isk = 0;
  double timed_isk = 0;
  double timed_hours = 0;
  bool has_scope = false;
  bool read = false;  // the pilot's ledger was ever read: its figures are known, 0 included
  bool operator==(const MiningPilotRow&) const = default;
};

struct OreRow {
  std::string name;
  std::int64_t type_id = 0;
  std::int64_t quantity = 0;
  double isk = 0;
  bool operator==(const OreRow&) const = default;
};

struct MiningSession {
  double start = 0;
  double end = 0;
  double isk = 0;
};

struct MiningSummary {
  double today_isk = 0;
  double week_isk = 0;
  double month_isk = 0;
  double timed_isk = 0;
  double timed_hours = 0;
  std::vector<MiningPilotRow> pilots;                  // by 30-day ISK, then lower-cased name
  std::vector<OreRow> ores;                            // by ISK, highest first; equal ISK by type id
  std::vector<std::pair<std::string, double>> series;  // today - 29 .. today
  bool read = false;                                   // some ledger was ever read: the totals rest on it
  std::vector<std::string> sync_notes;                 // what the last mining sync couldn't read, one text each
  double sync_notes_at = 0.0;                          // Unix seconds of the sync that met them; 0 when not known
  std::size_t unpriced = 0;                            // mined types without a price
  std::string prices_unread;  // why ESI's average prices couldn't be asked for them; empty when they were
  bool operator==(const MiningSummary&) const = default;
};

// Runs of ticks at most `gap` seconds apart; a run's first tick counts at most 600 s before it.
std::vector<MiningSession> mining_sessions(std::vector<MiningTick> ticks, const PriceMap& prices, double gap = 1800);

MiningSummary mining_summary(const std::vector<MiningLedgerRow>& ledger, const std::vector<MiningTick>& ticks,
                             const std::vector<MiningPilot>& pilots, const PriceMap& prices,
                             const std::unordered_map<std::int64_t, std::string>& names, const std::string& today,
                             double now);

}  // namespace kestrin::domain
