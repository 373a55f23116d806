#pragma once
// The mission helper's road to the EVE University wiki: page wikitext and title searches
// through the static cache, the mission search behind the look-up box, guides and site tables.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/cache.hpp"
#include "domain/mission_guide.hpp"
#include "domain/mission_header.hpp"
#include "domain/sites.hpp"

namespace kestrin::app {

inline constexpr double WIKI_PAGE_LIFETIME_SECS = 2592000;  // 30 days
inline constexpr double WIKI_SEARCH_LIFETIME_SECS = 86400;  // 1 day

// {"title": the title after redirects, "wikitext": the page source}, cached 30 days under the
// title as asked.
std::expected<nlohmann::json, std::string> wiki_parse_page(const core::StaticCache& cache, const std::string& title);
// The titles of a prefix search (up to 100).
std::expected<std::vector<std::string>, std::string> wiki_search(const std::string& text);
// The text `title` members of the answer's list "/query/{list}", in order.
std::vector<std::string> wiki_query_titles(const nlohmann::json& answer, std::string_view list);

// The mission pages for a typed text, by name, level and faction. `limit` bounds the pages
// fetched to check candidates whose title does not say they are missions.
std::expected<std::vector<domain::MissionHeader>, std::string> search_mission_wiki(std::string_view typed,
                                                                                   std::size_t limit);
std::expected<domain::MissionGuide, std::string> mission_guide_for(const std::string& title);
// The site root followed by the title with each blank turned into "_".
std::string wiki_page_link(std::string_view title);
// The title as asked with the gas clouds of the page's site table; nothing when the page can't
// be read or has none.
std::optional<std::pair<std::string, std::vector<domain::GasCloudRow>>> fetch_wiki_site_tables(
    const std::string& title);

// How well a plain title matches the lower-case search text: (0 starts with it, 1 holds it,
// 2 neither; 0 holds " - ", 1 holds " of ", 2 neither; the lower-case title).
std::tuple<int, int, std::string> title_rank_key(std::string_view title, std::string_view key_text);

}  // namespace kestrin::app
