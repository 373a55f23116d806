#pragma once
// The files of src/app/static, built into the program; looked up by file name.
#include <optional>
#include <string_view>

namespace kestrin::app {

std::optional<std::string_view> embedded_asset(std::string_view name);

// A built-in part of a page (markup or script): the file's text without the newline that ends
// the file, which is no part of the page; empty when no such file is built in.
std::string_view embedded_text(std::string_view name);

}  // namespace kestrin::app
