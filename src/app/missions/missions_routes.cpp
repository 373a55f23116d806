/*
 * Answers the look-up box with mission names as JSON. The handler takes "q" from the query, runs
 * mission_name_suggestions through run_blocking, as the wiki search may have to wait, and sends
 * the result under "names", the member the page's script reads.
 */
#include "app/missions/missions_routes.hpp"

#include <httplib.h>

#include <algorithm>

#include "app/missions/mission_wiki.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

namespace {

constexpr std::size_t SUGGESTION_SEARCH_LIMIT = 8;
constexpr std::size_t MAX_SUGGESTIONS = 15;

// Counts the bytes that don't continue a UTF-8 character, so "é" counts as one although it takes
// two bytes.
std::size_t code_points(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::vector<std::string> mission_name_suggestions(std::string_view q) {
  // Stops short texts before they reach the wiki.
  if (code_points(domain::trim_unicode(q)) < 3) return {};
  auto found = search_mission_wiki(q, SUGGESTION_SEARCH_LIMIT);
  if (!found) return {};
  std::vector<std::string> names;
  for (const auto& header : *found) names.push_back(header.name);
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring repeats, so the sort has to come first. Cutting to the maximum
  // comes last, so repeats don't use up places.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.size() > MAX_SUGGESTIONS) names.resize(MAX_SUGGESTIONS);
  return names;
}

void add_missions_routes(RouteTable& routes) {
  get_query(routes, "/missions/suggest", [](const httplib::Request&, httplib::Response& res, QueryMap q) {
    const std::string typed = query_text(q, "q");
    const auto names = run_blocking<std::vector<std::string>>([&] { return mission_name_suggestions(typed); }, {});
    send_json(res, nlohmann::json{{"names", names}});
  });
}

}  // namespace kestrin::app
