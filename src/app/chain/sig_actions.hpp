#pragma once
// The signature list's small actions: storing a typed wormhole code on a signature (and on the
// chain links that carry it), and forgetting the signatures missing from the last full paste.
#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrin::app {

// The answer for the page's note: "Saved B274.", "Code cleared." or why nothing was saved.
std::string set_signature_code(const std::filesystem::path& db_path, std::int64_t system_id, const std::string& sig_id,
                               const std::string& code_text, double now);
std::string set_signature_code(std::int64_t system_id, const std::string& sig_id, const std::string& code_text);

// "Removed {n} signature(s)." or the database's error text.
std::string remove_missing_signatures(const std::filesystem::path& db_path, std::int64_t system_id, double now);
std::string remove_missing_signatures(std::int64_t system_id);

}  // namespace kestrin::app
