#include "app/web/shell.hpp"

#include <httplib.h>

#include "app/features.hpp"
#include "app/readmodel/pilot_list.hpp"
#include "app/web/embedded.hpp"
#include "app/web/router.hpp"
#include "app/web/screens.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi.hpp"
#include "core/status.hpp"
#include "kestrin/version.hpp"

namespace kestrin::app {

std::expected<std::shared_ptr<ShellEnv>, std::string> make_shell_env() {
  auto source = embedded_asset("shell.html");
  if (!source) return std::unexpected(std::string("shell.html is not built into this program"));
  auto env = std::make_shared<ShellEnv>();
  if (auto r = env->templates.add_template("shell.html", *source); !r) return std::unexpected(r.error());
  return env;
}

std::string page_title(std::string_view page) {
  if (const Screen* row = screen_by_id(page)) return std::string(row->title);
  if (page == "login") return "Add a character";
  return "Character";
}

nlohmann::json shell_context(std::string_view page, std::string_view path, const std::optional<std::string>& tab,
                             std::optional<std::int64_t> character_id, const std::optional<std::string>& character_tab,
                             std::string_view content) {
  using nlohmann::json;
  json ctx = json::object();
  ctx["title"] = page_title(page);

  json rail = json::array();
  std::optional<std::string_view> tab_view;
  if (tab) tab_view = *tab;
  for (const auto& row : SCREENS) {
    rail.push_back({{"id", row.id},
                    {"tip", row.tip},
                    {"href", row.href},
                    {"icon", row.icon},
                    {"group", row.group},
                    {"on", screen_matches(row, path, tab_view)}});
  }
  ctx["rail"] = rail;

  // The pilot strip: groups by account in the order of their first pilot.
  json fleet = json::array();
  for (const auto& p : load_pilot_rows()) {
    const std::string account = p.account.empty() ? "Unassigned" : p.account;
    json* group = nullptr;
    for (auto& g : fleet) {
      if (g["account"] == account) group = &g;
    }
    if (!group) {
      fleet.push_back({{"account", account}, {"pilots", json::array()}});
      group = &fleet.back();
    }
    (*group)["pilots"].push_back({{"id", p.character_id}, {"name", p.name}, {"main", p.main}, {"role", p.role}});
  }
  ctx["fleet"] = fleet;

  json actions = json::array();
  for (const auto& a : ACTIONS) {
    actions.push_back({{"id", a.id}, {"label", a.label}, {"method", a.method}, {"path", a.path}});
  }
  ctx["actions"] = actions;

  if (character_id) ctx["character_id"] = *character_id;
  json tabs = json::array();
  for (const auto& t : CHARACTER_TABS) {
    const bool on = character_tab ? *character_tab == t.id : t.id == "overview";
    tabs.push_back({{"id", t.id}, {"label", t.label}, {"on", on}});
  }
  ctx["tabs"] = tabs;
  ctx["show_tabs"] = character_id.has_value();
  ctx["content"] = std::string(content);
  ctx["version"] = KESTRIN_VERSION_TEXT;
  ctx["compat"] = core::ESI_COMPATIBILITY_DATE;
  ctx["status_note"] = core::status_text();
  ctx["update_note"] = update_note_text();
  ctx["images"] = core::endpoint("images").base();
  return ctx;
}

HtmlAnswer render_shell(const ShellEnv& env, std::string_view page, std::string_view path,
                        const std::optional<std::string>& tab, std::optional<std::int64_t> character_id,
                        const std::optional<std::string>& character_tab, std::string_view content) {
  auto html = env.templates.render("shell.html", shell_context(page, path, tab, character_id, character_tab, content));
  if (!html) return HtmlAnswer{500, "text/plain; charset=utf-8", "template: " + html.error()};
  return HtmlAnswer{200, "text/html; charset=utf-8", std::move(*html)};
}

void send_page(httplib::Response& res, const HtmlAnswer& answer) {
  res.status = answer.status;
  res.set_content(answer.body, answer.content_type.c_str());
  if (answer.status == 200) res.set_header("Cache-Control", "no-cache");
}

}  // namespace kestrin::app
