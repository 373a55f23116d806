#pragma once
// The probe-scanner signatures stored per system in the table signatures: the read of one
// system with the rule that marks signatures missing from its last full paste, and the purge
// of signatures no paste has listed for 72 hours.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "domain/chain_sigs.hpp"

namespace kestrin::app {

using domain::Signature;

inline constexpr double SIGNATURE_KEEP_SECS = 259200.0;

// Deletes every signature pasted more than 72 hours before `now`; the database's error text
// on failure.
std::expected<void, std::string> purge_old_signatures(const std::filesystem::path& db_path, double now);
// The system's signatures by sig_id, after a purge (and never one past its 72 hours, should the
// purge fail). A signature is missing when the newest paste of the system listed at least two
// signatures and not this one. Every failure gives an empty list.
std::vector<Signature> load_signatures(const std::filesystem::path& db_path, std::int64_t system_id, double now);

}  // namespace kestrin::app
