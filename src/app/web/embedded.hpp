#pragma once
// The files of src/app/static, built into the program; looked up by file name.
#include <optional>
#include <string_view>

namespace kestrin::app {

std::optional<std::string_view> embedded_asset(std::string_view name);

}  // namespace kestrin::app
