#pragma once
// The client previews' pure parts: the stored settings record with its loader and
// normalisation, the pilot order, the key combinations of the preview hotkeys and the geometry
// of tiles, strips and line-ups (integer pixels).
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrin::domain {

using PreviewPoint = std::pair<std::int32_t, std::int32_t>;

// The "previews" setting.
struct PreviewSettings {
  std::int64_t v = 3;
  bool enabled = true;
  std::string layout = "strip";    // "strip" | "free"
  std::string strip_dir = "down";  // "down" | "right"
  std::optional<PreviewPoint> strip_pos;
  std::string active_client = "stay";  // "stay" | "last" | "hide"
  std::string active_colour = "lime";
  std::int32_t width = 300;
  bool only_with_eve = false;
  bool focus_on_open = true;
  std::string next_key = "Ctrl+Alt+F5";
  std::string prev_key = "Ctrl+Alt+F6";
  std::map<std::string, std::string> keys;  // client label -> key text
  std::map<std::string, PreviewPoint> pos;  // client label -> saved position
  std::vector<std::string> hidden;          // client labels switched off
  std::vector<std::string> order;           // pilot names

  bool operator==(const PreviewSettings&) const = default;
};

struct PreviewColour {
  std::string_view name;
  std::string_view hex;
};
inline constexpr std::array<PreviewColour, 5> PREVIEW_COLOURS = {{
    {"lime", "#a6ff00"},
    {"cyan", "#00e5ff"},
    {"gold", "#ffc400"},
    {"magenta", "#ff3df2"},
    {"white", "#ffffff"},
}};

// The record as stored: all 16 keys (an object keeps its keys sorted).
nlohmann::json preview_settings_to_json(const PreviewSettings& s);
// Whatever is stored (or nothing) to a valid record: older versions migrated, each field that
// doesn't read falling back to its default, then normalised. Never fails.
PreviewSettings settings_from_json(const std::optional<nlohmann::json>& value);
PreviewSettings normalize_preview_settings(PreviewSettings s);
// "#rrggbb" of a colour name; "lime"'s for any unknown name.
std::string_view colour_hex(std::string_view name);
// The requested names permuted among the places they hold in `current`; the rest stay put.
std::vector<std::string> reorder_names(const std::vector<std::string>& current,
                                       const std::vector<std::string>& request);
// The saved order's names that are stored (first place counts), then the other stored names.
std::vector<std::string> merge_preview_order(const std::vector<std::string>& saved,
                                             const std::vector<std::string>& stored);

// Hotkey texts ("Ctrl+Alt+F5"). Modifier flags and key codes are numbered as the settings
// form's key names have always been: Alt 1, Ctrl 2, Shift 4; F1..F24 0x70..0x87, letters
// 0x41..0x5A, digits 0x30..0x39.
inline constexpr std::uint32_t KEY_MOD_ALT = 0x1;
inline constexpr std::uint32_t KEY_MOD_CONTROL = 0x2;
inline constexpr std::uint32_t KEY_MOD_SHIFT = 0x4;
inline constexpr std::uint32_t KEY_F1 = 0x70;
struct KeyCombo {
  std::uint32_t modifiers = 0;
  std::uint32_t key = 0;
  bool operator==(const KeyCombo&) const = default;
};
std::expected<KeyCombo, std::string> parse_key_combo(std::string_view text);

// Geometry.
struct PreviewRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const PreviewRect&) const = default;
};
struct PreviewSize {
  std::int32_t w = 0, h = 0;
  bool operator==(const PreviewSize&) const = default;
};
inline constexpr std::int32_t PREVIEW_GAP = 8;        // free windows: to the edge and each other
inline constexpr std::int32_t PREVIEW_STRIP_GAP = 2;  // tiles inside the strip
inline constexpr std::int32_t PREVIEW_LABEL_BAND = 21;
inline constexpr std::int32_t PREVIEW_MARGIN = 3;
inline constexpr PreviewPoint PREVIEW_FALLBACK_POS{40, 40};

std::int32_t clamp_preview_width(std::int32_t width);
PreviewSize preview_size(std::int32_t width, std::int32_t client_w, std::int32_t client_h);
// First free place for a w x h tile in the area: columns from the right edge leftwards, rows
// from the top down; the top-right corner when nothing is free or nothing is occupied.
PreviewPoint find_free_spot(const PreviewRect& area, std::int32_t w, std::int32_t h,
                            const std::vector<PreviewRect>& occupied, std::int32_t gap);
// Sort key of a preview: named first, then by rank (unranked after all ranked), name, pid.
struct PreviewSortKey {
  bool unnamed = false;
  std::size_t rank = 0;
  std::string name;
  std::uint32_t pid = 0;
  auto operator<=>(const PreviewSortKey&) const = default;
};
PreviewSortKey client_sort_key(const std::string& name, std::uint32_t pid,
                               const std::map<std::string, std::size_t>& order);
std::vector<std::string> strip_members(const std::vector<std::string>& labels, const std::optional<std::string>& active,
                                       std::string_view active_client, const std::vector<std::string>& hidden);
struct StripLayout {
  std::vector<PreviewPoint> offsets;
  PreviewSize total;
  bool operator==(const StripLayout&) const = default;
};
StripLayout strip_offsets(const std::vector<PreviewSize>& sizes, std::string_view strip_dir, std::int32_t gap);
std::vector<PreviewPoint> grid_positions(std::size_t count, const PreviewRect& area, std::int32_t cell_w,
                                         std::int32_t cell_h, std::int32_t gap);

// The name on a tile: the pilot, or "Character select"; the label keying saved positions,
// hidden entries and keys: the pilot, or "client {pid}".
std::string preview_display_name(const std::string& name);
std::string client_label(const std::string& name, std::uint32_t pid);

// Colour of a system's security on a tile (rounded to one decimal): green, amber or red;
// the name colour when unknown.
std::string_view security_colour(std::optional<double> security);

}  // namespace kestrin::domain
