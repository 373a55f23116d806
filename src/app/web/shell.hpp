#pragma once
// The page shell: every full page of the dashboard is "shell.html" around a page body, with
// the rail, the pilot strip, the character tabs, the status line and the update note.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/web/page_parts.hpp"
#include "app/web/template.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace kestrin::app {

// The parts of the shell that depend only on the screen: the rail's links (the screen's own
// marked "on") and the page script's data, each as the page carries it.
struct ShellHalves;

struct ShellScreenParts {
  std::uint32_t rail_on = 0;  // bit i: SCREENS[i] is on
  std::string rail_html;
  std::string shell_data;
};

// The pilot strip as last rendered, with what it was rendered from.
struct ShellFleetStrip;

// The router's shared state: the template environment holding "shell.html" and the parts it is
// given, and the screen parts of every screen, each made once, when a page first needs it (not
// while the server starts).
struct ShellEnv {
  TemplateEnv templates;
  // Each screen's parts, made when a page of that screen is first drawn.
  mutable std::mutex screens_mutex;
  mutable std::vector<std::shared_ptr<const ShellScreenParts>> screens;
  // The strip of the pages without a character: the pilot list rarely changes between pages.
  mutable std::mutex fleet_mutex;
  mutable std::shared_ptr<const ShellFleetStrip> fleet;
  // The shell drawn around no content for the last few pages of the same values, most recent
  // first: a full fleet's strip makes it the bulk of every page.
  mutable std::mutex halves_mutex;
  mutable std::vector<std::shared_ptr<const ShellHalves>> halves;
};

// The environment with the built-in "shell.html" and its parts (an error text when a template
// is broken).
std::expected<std::shared_ptr<ShellEnv>, std::string> make_shell_env();

struct HtmlAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The values handed to the template (without reading the clock or the store twice): the rail,
// the page data and the pilot strip come rendered ("rail_html", "shell_data", "fleet_html").
// When outside reads of this page gave up at its deadline, the content opens with that note.
nlohmann::json shell_context(const ShellEnv& env, std::string_view page, std::string_view path,
                             const std::optional<std::string>& tab, std::optional<std::int64_t> character_id,
                             const std::optional<std::string>& character_tab, std::string_view content);

// 200 text/html with Cache-Control no-cache, or 500 "template: {}" on a template error.
HtmlAnswer render_shell(const ShellEnv& env, std::string_view page, std::string_view path,
                        const std::optional<std::string>& tab, std::optional<std::int64_t> character_id,
                        const std::optional<std::string>& character_tab, std::string_view content);
void send_page(httplib::Response& res, HtmlAnswer answer);

// A page answer whose body keeps its big piece apart.
struct PagePartsAnswer {
  int status = 200;
  std::string content_type;
  PageParts body;
};
// render_shell around the parts: the shell's halves join the head and the tail, the kept piece
// stays as it is (a page without one, or a template error, is render_shell's answer as the head).
PagePartsAnswer render_shell_parts(const ShellEnv& env, std::string_view page, std::string_view path,
                                   const std::optional<std::string>& tab, std::optional<std::int64_t> character_id,
                                   const std::optional<std::string>& character_tab, PageParts content);
// send_page of the parts: a page with a kept piece goes through give_page_parts (compressed
// for a browser that takes it), anything else as send_page sends it.
void send_page_parts(const httplib::Request& req, httplib::Response& res, PagePartsAnswer answer);

// The title of a page id: the screen's title, "Add a character" for "login", "Updates" for
// "update", "Problem report" for "report", else "Character".
std::string page_title(std::string_view page);

}  // namespace kestrin::app
