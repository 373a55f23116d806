#pragma once
// A small Jinja-style template engine: parse once, render many times (from any number of threads).
//
// Supported: `{{ expr }}` output, `{% if %}`/`{% elif %}`/`{% else %}`/`{% endif %}`,
// `{% for x in seq %}`/`{% else %}`/`{% endfor %}` (with `loop.index`, `index0`, `revindex`, `revindex0`,
// `first`, `last`, `length`, `previtem`, `nextitem`), `{% raw %}`/`{% endraw %}`, `{# comments #}` and the
// `-` whitespace control on every tag. Expressions: names, `a.b`, `a["b"]`, `a[0]` (negative counts from the
// end), string/integer/float literals, `true`/`false`/`none`, list `[..]` and map `{"k": v}` literals,
// parentheses, unary `-`, `~` (concatenation), `==` `!=` `<` `>` `<=` `>=`, `not`, `and`, `or`,
// `is [not] defined|undefined|none`, and the filters `safe`, `urlencode` and `tojson`.
//
// Values come from an nlohmann::json object. A missing name or member is undefined: it prints as nothing,
// is false, and iterates as an empty sequence; reading a member of an undefined value is a render error.
// With auto-escaping every `{{ }}` output is HTML-escaped (& < > " ' / as &amp; &lt; &gt; &quot; &#x27; &#x2f;)
// unless it is marked safe (`safe` filter, `tojson` output). A single trailing newline of the source is dropped.
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrin::app {

struct TemplateOptions {
  bool autoescape = true;
  std::string name;  // shown in error texts when not empty
};

class Template {
 public:
  // Errors read like "syntax error: unknown filter 'upper' (line 3)".
  static std::expected<Template, std::string> parse(std::string_view source, const TemplateOptions& options = {});
  // `context` must be an object (or null for none); errors name the line.
  std::expected<std::string, std::string> render(const nlohmann::json& context) const;

 private:
  struct Impl;
  explicit Template(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// Parses and renders in one step, with auto-escaping.
std::expected<std::string, std::string> render_template(std::string_view source, const nlohmann::json& context);

// Named templates. Auto-escaping is on for names ending in ".html", ".htm" or ".xml", off otherwise.
class TemplateEnv {
 public:
  std::expected<void, std::string> add_template(const std::string& name, std::string_view source);
  const Template* get_template(std::string_view name) const;  // nullptr when absent
  // "template not found: NAME" when absent, else the template's render result.
  std::expected<std::string, std::string> render(std::string_view name, const nlohmann::json& context) const;

 private:
  std::map<std::string, Template, std::less<>> templates_;
};

}  // namespace kestrin::app
