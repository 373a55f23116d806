#pragma once
// The probe-scanner paste of one system: saves the signatures, fills the chain links'
// signatures (the exit side gets K162), announces new wormholes and marks holes whose
// signature vanished from a full paste, with toasts.
#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrin::app {

// "Saved {n} signature(s)." with what else the paste changed, or why nothing was saved.
std::string merge_signature_paste(const std::filesystem::path& db_path, std::int64_t system_id, const std::string& text,
                                  double now);
std::string paste_signatures(std::int64_t system_id, const std::string& text);

}  // namespace kestrin::app
