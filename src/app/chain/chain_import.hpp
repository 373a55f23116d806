#pragma once
// The import of a pasted chain text: the links that parse, are still live and are newer than
// the stored ones are saved into wh_links, and the live links are reloaded.
#include <filesystem>
#include <string>

namespace kestrin::app {

// The answer text, success or failure alike (the parse errors are named in it).
std::string import_chain(const std::filesystem::path& db_path, const std::string& text, double now);
std::string import_chain(const std::string& text);

}  // namespace kestrin::app
