// Fuzz target: characters.json as the store reads it from disk.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/store.hpp"

// Round-trips the raw bytes through a scratch file, because the loader takes a path, then
// serialises each character that loaded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("kestrin-fuzz-characters-" + std::to_string(getpid()) + ".json");
  {
    // The inner scope closes the stream and so flushes the bytes before the load; trunc drops a
    // longer previous input's tail.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (auto store = kestrin::core::load_character_store(file)) {
    for (const auto& c : kestrin::core::list_characters(*store)) (void)kestrin::core::character_json(c);
  }
  return 0;
}
