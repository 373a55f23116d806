/*
 * Finds a built-in text by name and drops one final newline, if present.
 */
#include "app/web/embedded.hpp"

namespace kestrin::app {

std::string_view embedded_text(std::string_view name) {
  std::string_view text = embedded_asset(name).value_or(std::string_view());
  if (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

}  // namespace kestrin::app
