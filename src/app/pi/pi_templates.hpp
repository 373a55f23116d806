#pragma once
// The colony template files of the PI plan in the game's templates folder.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::app {

inline constexpr std::string_view NO_DOCUMENTS_FOLDER = "Couldn't find your Documents folder.";

// Documents/EVE/PlanetaryInteractionTemplates, or nothing without a Documents folder.
std::optional<std::filesystem::path> pi_templates_dir();
// Whether "{name}.json" is in the templates folder.
bool template_file_exists(const std::string& name);
// Writes every template not yet there, in name order; an existing file is never touched.
// Returns the names written, or the first failure's text (then nothing counts as written).
std::expected<std::vector<std::string>, std::string> write_colony_templates(
    const std::map<std::string, std::string>& templates);
// One line of the PI page: the pilots, the template name (with a warning when its file is
// missing) and the heads.
std::string template_line(const std::string& name, const std::vector<std::string>& pilots, const std::string& heads);

}  // namespace kestrin::app
