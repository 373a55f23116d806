// The colony template files of the PI plan in the game's templates folder.
#include "app/pi/pi_templates.hpp"

#include <fmt/format.h>

#include <system_error>

#include "app/web/html.hpp"
#include "domain/text.hpp"
#include "platform/documents.hpp"

namespace kestrin::app {

namespace fs = std::filesystem;

// A Documents path that isn't valid UTF-8 counts as no folder, because the path is also put into
// error texts and into the page.
std::optional<fs::path> pi_templates_dir() {
  auto docs = platform::documents_dir();
  if (!docs || !domain::is_valid_utf8(docs->string())) return std::nullopt;
  return *docs / "EVE" / "PlanetaryInteractionTemplates";
}

bool template_file_exists(const std::string& name) {
  const std::string file = name + ".json";
  // The name becomes part of a path, so one that isn't a plain file name counts as absent before
  // the disk is asked.
  if (!platform::plain_file_name(file)) return false;
  auto dir = pi_templates_dir();
  if (!dir) return false;
  // A link is looked at itself and not followed, so a link whose target is gone still counts as a
  // file.
  std::error_code ec;
  (void)fs::symlink_status(*dir / file, ec);
  return !ec;
}

std::expected<std::vector<std::string>, std::string> write_colony_templates(
    const std::map<std::string, std::string>& templates) {
  std::vector<std::string> written;
  // With nothing to write, no Documents folder is needed and none is created.
  if (templates.empty()) return written;
  auto dir = pi_templates_dir();
  if (!dir) return std::unexpected(std::string(NO_DOCUMENTS_FOLDER));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", dir->string(), ec.message()));
  for (const auto& [name, text] : templates) {
    auto r = platform::write_file_once(*dir, name + ".json", text);
    // Files written before the failure stay on disk, and the next run passes over them as
    // existing.
    if (!r) return std::unexpected(r.error());
    if (*r == platform::WriteOnce::written) written.push_back(name);
  }
  return written;
}

// Returns HTML: the pilots, name, folder and heads are each escaped here, so callers pass plain
// text.
std::string template_line(const std::string& name, const std::vector<std::string>& pilots, const std::string& heads) {
  std::string who;
  for (const auto& p : pilots) {
    if (!who.empty()) who += ", ";
    who += html_escape(p);
  }
  std::string missing;
  if (!template_file_exists(name)) {
    auto dir = pi_templates_dir();
    const std::string folder = dir ? dir->string() : std::string("Documents/EVE/PlanetaryInteractionTemplates");
    missing = fmt::format(R"( <span class="warn" title="not in {}">(file missing)</span>)", html_escape(folder));
  }
  return fmt::format(R"({} <span class="muted">→ {}{} · heads: {}</span>)", who, html_escape(name), missing,
                     html_escape(heads));
}

}  // namespace kestrin::app
