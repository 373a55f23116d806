#pragma once
// The page shell: every full page of the dashboard is "shell.html" around a page body, with
// the rail, the pilot strip, the character tabs, the status line and the update note.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/web/template.hpp"

namespace httplib {
struct Response;
}

namespace kestrin::app {

// The router's shared state: the template environment holding "shell.html".
struct ShellEnv {
  TemplateEnv templates;
};

// The environment with the built-in "shell.html" (an error text when the template is broken).
std::expected<std::shared_ptr<ShellEnv>, std::string> make_shell_env();

struct HtmlAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The values handed to the template (without reading the clock or the store twice).
nlohmann::json shell_context(std::string_view page, std::string_view path, const std::optional<std::string>& tab,
                             std::optional<std::int64_t> character_id, const std::optional<std::string>& character_tab,
                             std::string_view content);

// 200 text/html with Cache-Control no-cache, or 500 "template: {}" on a template error.
HtmlAnswer render_shell(const ShellEnv& env, std::string_view page, std::string_view path,
                        const std::optional<std::string>& tab, std::optional<std::int64_t> character_id,
                        const std::optional<std::string>& character_tab, std::string_view content);
void send_page(httplib::Response& res, const HtmlAnswer& answer);

// The title of a page id: the screen's title, "Add a character" for "login", else "Character".
std::string page_title(std::string_view page);

}  // namespace kestrin::app
