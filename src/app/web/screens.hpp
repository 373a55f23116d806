#pragma once
// The static tables of the dashboard: the 20 screens of the rail, the quick actions the page
// script looks up, and the tabs of a character page.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrin::app {

struct Screen {
  std::string_view id;
  std::string_view title;
  std::string_view tip;
  std::string_view href;  // path, optionally followed by "?tab=" and a tab value
  std::string_view icon;  // SVG markup of a 24 by 24 line icon, inserted unescaped
  std::optional<std::string_view> tab;
  std::uint8_t group;
};

struct Action {
  std::string_view id;
  std::string_view label;
  std::string_view method;
  std::string_view path;
};

struct CharacterTab {
  std::string_view id;
  std::string_view label;
};

extern const std::array<Screen, 20> SCREENS;
extern const std::array<Action, 8> ACTIONS;
extern const std::array<CharacterTab, 8> CHARACTER_TABS;

// The part of an address before the first "?".
std::string_view href_path(std::string_view href);
bool screen_matches(const Screen& row, std::string_view path, std::optional<std::string_view> tab);
// The first row, in table order, that matches.
const Screen* find_screen(std::string_view path, std::optional<std::string_view> tab);
// The row with this id, if any.
const Screen* screen_by_id(std::string_view id);

}  // namespace kestrin::app
