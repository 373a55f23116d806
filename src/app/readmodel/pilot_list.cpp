#include "app/readmodel/pilot_list.hpp"

#include <algorithm>

#include "core/store.hpp"

namespace kestrin::app {

namespace {

// The character store's pilots, in its list order.
std::expected<std::vector<PilotRow>, std::string> store_pilots() {
  auto pilots = core::stored_pilots();
  if (!pilots) return std::unexpected(core::fmt_store_error(pilots.error()));
  std::vector<PilotRow> rows;
  for (const auto& c : **pilots) {
    rows.push_back(PilotRow{c.character_id, c.name, c.account, c.role, c.main, c.needs_relogin});
  }
  return rows;
}

}  // namespace

core::Seam<PilotSource>& pilot_source_seam() {
  static core::Seam<PilotSource> seam;
  return seam;
}

void set_pilot_source(PilotSource source) { pilot_source_seam().exchange(std::move(source)); }

std::expected<std::vector<PilotRow>, std::string> read_pilots() {
  PilotSource source = pilot_source_seam().get();
  if (!source) source = store_pilots;
  std::expected<std::vector<PilotRow>, std::string> rows;
  try {
    rows = source();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the character store failed"));
  }
  if (!rows) return rows;
  // Main pilots first, then by account, then by name (byte-wise); the store lists them so too.
  std::stable_sort(rows->begin(), rows->end(), [](const PilotRow& a, const PilotRow& b) {
    if (a.main != b.main) return a.main;
    if (a.account != b.account) return a.account < b.account;
    return a.name < b.name;
  });
  return rows;
}

std::vector<PilotRow> load_pilot_rows() {
  auto rows = read_pilots();
  if (!rows) return {};
  return std::move(*rows);
}

}  // namespace kestrin::app
