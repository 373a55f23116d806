#pragma once
// The pilot list every screen and the pilot strip read: the character store's pilots in list
// order, behind a seam so tests can put their own list in place.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/seam.hpp"

namespace kestrin::app {

// One stored pilot as the screens list it.
struct PilotRow {
  std::int64_t character_id = 0;
  std::string name;
  std::string account;  // empty when the pilot has no account
  std::string role;     // empty when none is set
  bool main = false;
  bool needs_relogin = false;  // the stored login no longer works: the pilot must log in again

  bool operator==(const PilotRow&) const = default;
};

// Where the pilot list comes from: the character store's list (main first, then by account,
// then by name), or an error text when the file can't be opened or read.
using PilotSource = std::function<std::expected<std::vector<PilotRow>, std::string>()>;
core::Seam<PilotSource>& pilot_source_seam();
// Replaces the pilot list's source (the character store by default; tests set their own).
void set_pilot_source(PilotSource source);
// The pilots, or the source's error.
std::expected<std::vector<PilotRow>, std::string> read_pilots();
// The same as one object: while the store hands out the same reading of its file, the same
// object, so a caller may keep what it drew from it by its address.
std::expected<std::shared_ptr<const std::vector<PilotRow>>, std::string> read_shared_pilots();
// The pilots; an empty list when the store can't be read.
std::vector<PilotRow> load_pilot_rows();
// The same list, shared: while the store hands out the same reading of its file, the same
// list (one object, made once), so a caller may keep what it built from it by its address.
std::shared_ptr<const std::vector<PilotRow>> shared_pilot_rows();

}  // namespace kestrin::app
