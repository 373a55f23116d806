// Fuzz target: the static data map and agent readers. The input holds the members' texts one
// after the other, each ended by a line "@@" (regions, constellations, systems, stargates,
// stations, agent types, divisions, factions, corporations, NPC characters); they are written
// into a ZIP archive that the readers open as they open the real one.
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/sde/sde_archive.hpp"
#include "core/sde/sde_map.hpp"

namespace {

constexpr std::array<const char*, 10> MEMBERS = {
    "mapRegions.jsonl",      "mapConstellations.jsonl", "mapSolarSystems.jsonl",         "mapStargates.jsonl",
    "npcStations.jsonl",     "agentTypes.jsonl",        "npcCorporationDivisions.jsonl", "factions.jsonl",
    "npcCorporations.jsonl", "npcCharacters.jsonl"};

const std::filesystem::path& archive_path() {
  static const std::filesystem::path path = [] {
    const char* shm = "/dev/shm";
    std::filesystem::path dir = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    return dir / ("kestrin_fuzz_sde_map_" + std::to_string(::getpid()) + ".zip");
  }();
  return path;
}

bool write_archive(const std::vector<std::string_view>& texts) {
  int code = 0;
  zip_t* za = zip_open(archive_path().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (za == nullptr) return false;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    zip_source_t* src = zip_source_buffer(za, texts[i].data(), texts[i].size(), 0);
    if (src == nullptr || zip_file_add(za, MEMBERS[i], src, ZIP_FL_ENC_UTF_8) < 0) {
      if (src != nullptr) zip_source_free(src);
      zip_discard(za);
      return false;
    }
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> texts;
  while (texts.size() < MEMBERS.size()) {
    const auto end = text.find("@@\n");
    texts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 3);
  }
  // A missing member is the archive's error; give the later readers a chance too.
  while (texts.size() < MEMBERS.size()) texts.emplace_back();
  if (!write_archive(texts)) std::abort();
  auto archive = kestrin::core::SdeArchive::open(archive_path());
  if (!archive) std::abort();
  (void)kestrin::core::read_sde_map(*archive);
  (void)kestrin::core::read_sde_agents(*archive);
  return 0;
}
