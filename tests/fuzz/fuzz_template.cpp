// Fuzz target: the template engine (parse, then render with a small context).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/web/template.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Built once and const, so no render can change what the next input sees. The values mix
  // numbers, a null, nested containers and a name with angle brackets, which HTML output has to
  // escape.
  static const nlohmann::json context = {{"name", "Jita <4-4>"},
                                         {"n", 3},
                                         {"x", -2.5},
                                         {"on", true},
                                         {"none", nullptr},
                                         {"items", {1, "two", 3.5, nullptr, {{"k", "v"}}}},
                                         {"map", {{"a", 1}, {"b", {1, 2}}}}};
  kestrin::app::TemplateOptions options;
  auto parsed = kestrin::app::Template::parse(text, options);
  // Text that doesn't parse is an ordinary outcome here, and there is then no template to render.
  if (parsed) (void)parsed->render(context);
  return 0;
}
