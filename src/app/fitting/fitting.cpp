/*
 * Works out a ship fit's figures and turns ESI fittings into EFT text, both from dogma tables read
 * out of the universe database. The tables are loaded at first use, kept for that state of the
 * file and shared read-only between callers. A calculation resolves the fit against them, gets
 * skills either as all at V or from ESI, and hands everything to the domain code. Failures come
 * back as text, or as an empty optional from the conversion.
 */
#include "app/fitting/fitting.hpp"

#include <fmt/format.h>

#include <mutex>

#include "app/readmodel/pilot_list.hpp"
#include "app/readmodel/readmodel_file_key.hpp"
#include "core/db.hpp"
#include "core/esi/esi.hpp"
#include "core/sde/sde_schema.hpp"
#include "domain/eft.hpp"

namespace kestrin::app {

namespace {

core::DbOpenOptions read_only_universe() {
  core::DbOpenOptions o;
  o.busy_timeout_ms = 5000;
  o.wal = false;
  o.read_only = true;
  o.extended_result_codes = true;
  return o;
}

// The mutex covers loading, not lookups: dogma_data calls kept.find before taking it, so readers
// of loaded tables don't wait for a load.
struct DogmaData {
  KeptPerUniverseFile<DogmaLoad> kept;
  std::mutex loading;  // one load at a time; later users wait and take its result
};

// A static inside a function is built at its first use, and the language makes that safe when
// several threads arrive together.
DogmaData& DOGMA_DATA() {
  static DogmaData data;
  return data;
}

}  // namespace

DogmaLoad load_dogma_tables(const std::filesystem::path& universe_db) {
  auto db = core::Db::open(universe_db, read_only_universe());
  if (!db) return std::unexpected(db.error());
  // Each statement in turn; a row whose columns don't decode is skipped, a failed statement ends the load.
  domain::DogmaTablesBuilder b;
  // The highest rowid is a cheap estimate of the row count, used only to reserve room. An empty
  // table gives NULL and a failed query gives an error; both merely skip the reservation.
  if (auto count = db->query_i64("SELECT max(rowid) FROM type_attrs"); count && *count && **count > 0) {
    b.reserve_attrs(static_cast<std::size_t>(**count));
  }
  auto r = db->each("SELECT type_id, attr_id, value FROM type_attrs", [&](const core::Row& row) {
    auto type = row.i64(0);
    auto attr = row.i64(1);
    auto value = row.f64(2);
    if (type && attr && value) b.type_attr(*type, *attr, *value);
  });
  if (!r) return std::unexpected(r.error());
  r = db->each("SELECT type_id, effect_id FROM type_effects", [&](const core::Row& row) {
    auto type = row.i64(0);
    auto effect = row.i64(1);
    if (type && effect) b.type_effect(*type, *effect);
  });
  if (!r) return std::unexpected(r.error());
  // Counts the effect rows that decoded, not all rows met, so a table full of unreadable rows
  // still counts as 0.
  std::size_t effects = 0;
  r = db->each("SELECT id, category, modifiers FROM dogma_effects", [&](const core::Row& row) {
    auto id = row.i64(0);
    auto category = row.i64(1);
    auto modifiers = row.text(2);
    if (!id || !category || !modifiers) return;
    b.effect(*id, domain::DogmaEffect{*category, domain::parse_modifier_list(*modifiers)});
    ++effects;
  });
  if (!r) return std::unexpected(r.error());
  r = db->each("SELECT id, default_value, stackable, high_is_good FROM dogma_attrs", [&](const core::Row& row) {
    auto id = row.i64(0);
    auto value = row.f64(1);
    auto stackable = row.i64(2);
    auto high = row.i64(3);
    if (id && value && stackable && high) b.attr(*id, domain::DogmaAttr{*value, *stackable != 0, *high != 0});
  });
  if (!r) return std::unexpected(r.error());
  r = db->each("SELECT id, name, group_id, category_id FROM type_info", [&](const core::Row& row) {
    auto id = row.i64(0);
    auto name = row.text(1);
    auto group = row.i64(2);
    auto category = row.i64(3);
    if (id && name && group && category) b.type_info(*id, std::move(*name), *group, *category);
  });
  if (!r) return std::unexpected(r.error());
  // Tables without a single usable effect are reported as missing fitting data. The other tables
  // get no such test.
  if (effects == 0) return std::unexpected(std::string(NO_FITTING_DATA));
  return std::move(b).build();
}

DogmaLoad load_dogma_tables() { return load_dogma_tables(core::universe_db_path()); }

// Looks twice: first without the lock for the usual case, then again under it, so that callers who
// waited take the finished load instead of repeating it.
std::shared_ptr<const DogmaLoad> dogma_data() {
  const auto path = core::universe_db_path();
  auto& data = DOGMA_DATA();
  if (auto found = data.kept.find(path); found.value) return found.value;
  std::lock_guard lock(data.loading);
  auto found = data.kept.find(path);
  if (found.value) return found.value;  // loaded while this call waited
  // The result holds either tables or an error, and a failure is kept like a success. While the
  // file's state stays the same, later calls get the same error without another try, until
  // forget_dogma_data is called.
  auto result = std::make_shared<const DogmaLoad>(load_dogma_tables(path));
  // Kept only for the file state read before the load (a missing, unreadable or WAL-mode file
  // has none, and is read again at the next use).
  if (found.key) data.kept.keep(path, *found.key, result);
  return result;
}

// Callers already holding the shared pointer keep their tables; only later calls load again.
void forget_dogma_data() { DOGMA_DATA().kept.forget(); }

std::expected<FitReport, std::string> calculate_fit(std::string_view eft_text, std::string_view pilot) {
  // This pointer must live to the end of the function: tables refers into it, and another thread
  // may forget or replace the kept data meanwhile.
  const auto data = dogma_data();
  if (!*data) return std::unexpected(data->error());
  const domain::DogmaTables& tables = **data;
  auto fit = domain::resolve_fit(tables, eft_text);
  if (!fit) return std::unexpected(fit.error());
  // The fit and the pilot choice are both checked before ESI is asked, so a mistake in either
  // costs no request.
  auto choice = domain::parse_pilot_selector(pilot);
  if (!choice) return std::unexpected(choice.error());

  FitReport report;
  domain::SkillsById skills;
  if (choice->all_skills_v) {
    report.pilot_name = std::string(domain::ALL_SKILLS_V);
    skills = domain::all_skills_at_v(tables);
  } else {
    const std::int64_t id = choice->character_id;
    // The id serves as the name until a stored pilot matches, so an error can still say whose
    // skills were wanted.
    report.pilot_name = std::to_string(id);
    for (const auto& row : load_pilot_rows()) {
      if (row.character_id == id) {
        report.pilot_name = row.name;
        break;
      }
    }
    auto client = core::character_esi(id);
    if (!client) return std::unexpected(client.error());
    auto answer = core::esi_get(*client, fmt::format("/characters/{}/skills", id));
    if (!answer) {
      return std::unexpected(fmt::format("Couldn't read {}'s skills: {}", report.pilot_name, answer.error().text()));
    }
    skills = domain::skill_levels_from_esi(**answer);
  }
  report.stats = domain::compute_fit_stats(tables, *fit, skills);
  return report;
}

// A failed load and a fitting that can't be converted both give an empty result; the load's error
// text is dropped here, while calculate_fit passes it on.
std::optional<std::string> fitting_to_eft(const nlohmann::json& fitting) {
  const auto data = dogma_data();
  if (!*data) return std::nullopt;
  return domain::esi_fitting_to_eft(**data, fitting);
}

}  // namespace kestrin::app
