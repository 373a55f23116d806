// Fuzz target: the stored settings readers (previews settings, the update switch), the key
// combos of the hotkeys, and the release manifest with the version parser.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/update/update.hpp"
#include "domain/previews.hpp"
#include "domain/release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kestrin::domain::parse_version(text);
  (void)kestrin::domain::parse_key_combo(text);
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  auto settings = kestrin::domain::settings_from_json(std::optional<nlohmann::json>(value));
  (void)kestrin::domain::preview_settings_to_json(settings);
  (void)kestrin::app::update_checks_on(value);
  (void)kestrin::domain::parse_release_manifest(value, "0.6.8");
  return 0;
}
