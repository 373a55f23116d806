#pragma once
// The item search screen: market types by name from the local static data, and stacks of
// items with that name in every signed-in pilot's hangars.
#include <string>
#include <string_view>

namespace kestrin::app {

inline constexpr std::size_t HANGAR_ROW_LIMIT = 40;

std::string render_search_page(std::string_view q);

}  // namespace kestrin::app
