#pragma once
// The character commands of kestrin (chars, login, set) and the two rules that turn what the
// user typed into stored pilots.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/store.hpp"

namespace kestrin::app {

// The lines `kestrin chars` prints: a header and one line per pilot (main first), or the
// single hint line for an empty store. Token states only; no token is ever shown.
std::expected<std::vector<std::string>, std::string> chars_lines();
// The table of chars_lines for these pilots at this time (Unix seconds).
std::vector<std::string> format_pilot_table(const std::vector<core::Character>& pilots, double now);

// The browser login of `kestrin login`: listens for the callback, then prints the login address
// and opens it; returns the pilot's name.
std::expected<std::string, std::string> login_command(const std::string& account);

struct SetRequest {
  std::string name;
  std::optional<std::string> account;
  std::optional<std::string> role;
  bool main = false;
};
// `kestrin set`: "Updated {}." with the stored name, or an error text.
std::expected<std::string, std::string> set_command(const SetRequest& request);

// One pilot by id or by (the start of) its name, case-insensitively.
std::expected<core::Character, std::string> find_pilot(const core::CharacterStore& store, const std::string& text);
// The pilots `who` names: "main", "all", "@account", or one pilot as find_pilot finds it.
std::expected<std::vector<core::Character>, std::string> resolve_pilots(const core::CharacterStore& store,
                                                                        const std::string& who);

}  // namespace kestrin::app
