#include "app/missions/missions_routes.hpp"

#include <httplib.h>

#include <algorithm>

#include "app/missions/mission_wiki.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/html.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"
#include "app/web/shell.hpp"
#include "core/clock.hpp"
#include "domain/dates.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

namespace {

constexpr std::size_t SUGGESTION_SEARCH_LIMIT = 8;
constexpr std::size_t MAX_SUGGESTIONS = 15;

std::size_t code_points(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::vector<std::string> mission_name_suggestions(std::string_view q) {
  if (code_points(domain::trim_unicode(q)) < 3) return {};
  auto found = search_mission_wiki(q, SUGGESTION_SEARCH_LIMIT);
  if (!found) return {};
  std::vector<std::string> names;
  for (const auto& header : *found) names.push_back(header.name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.size() > MAX_SUGGESTIONS) names.resize(MAX_SUGGESTIONS);
  return names;
}

std::expected<void, std::string> save_mission_mark(const MissionMarkForm& form) {
  const std::string date = domain::unix_secs_to_date(std::max(0.0, core::now_unix_secs()));
  auto saved = update_pref("mission_marks", [&](const nlohmann::json& marks) {
    return mission_mark_entry(marks, form.title, form.mark, form.note, date);
  });
  if (!saved) return std::unexpected(saved.error());
  return {};
}

QueryMap mission_mark_query(const MissionMarkForm& form) {
  QueryMap query{{"tab", form.tab.empty() ? std::string("lookup") : form.tab}};
  if (!form.title.empty()) query["page"] = form.title;
  return query;
}

void add_missions_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  post_form<MissionMarkForm>(
      routes, "/missions/mark", [env](const httplib::Request&, httplib::Response& res, MissionMarkForm form) {
        const std::string note = run_blocking<std::string>(
            [&] {
              auto saved = save_mission_mark(form);
              return saved ? std::string("Mark saved.") : saved.error();
            },
            "Couldn't save the mark.");
        const std::string html = load_screen(std::nullopt, "missions", std::nullopt, mission_mark_query(form));
        send_page(res, render_shell(*env, "missions", "/missions", std::nullopt, std::nullopt, std::nullopt,
                                    note_paragraph(note, html)));
      });
  get_query(routes, "/missions/suggest", [](const httplib::Request&, httplib::Response& res, QueryMap q) {
    const std::string typed = query_text(q, "q");
    const auto names = run_blocking<std::vector<std::string>>([&] { return mission_name_suggestions(typed); }, {});
    send_json(res, nlohmann::json{{"names", names}});
  });
}

}  // namespace kestrin::app
