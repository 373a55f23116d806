#pragma once
// The chain page's edits: one action on a link (marks, signature, delete), removing a whole
// chain, and dropping a chain's wormhole while keeping its k-space side.
#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrin::app {

// The answer for the page's note in every case: a success text or why nothing changed.
std::string apply_link_action(const std::filesystem::path& db_path, std::int64_t a, std::int64_t b,
                              const std::string& action, std::int64_t system, const std::string& sig_id, double now);
std::string apply_link_action(std::int64_t a, std::int64_t b, const std::string& action, std::int64_t system,
                              const std::string& sig_id);
// Both run in one transaction: the chain changes whole or not at all.
std::string remove_chain(const std::filesystem::path& db_path, std::int64_t root, double now);
std::string remove_chain(std::int64_t root);
std::string drop_chain_wormhole(const std::filesystem::path& db_path, std::int64_t root, double now);
std::string drop_chain_wormhole(std::int64_t root);

}  // namespace kestrin::app
