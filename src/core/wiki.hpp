#pragma once
// The EVE University wiki's MediaWiki API: one GET of api.php with the program's User-Agent,
// refused while no contact is saved; moved pages are followed within the wiki's own site.
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::core {

using WikiQuery = std::vector<std::pair<std::string, std::string>>;

// The wiki's site root, ending in "/": page links are the root followed by the title, and the
// API is "api.php" under it.
std::string wiki_site_root();

// Redirects followed in a row, each only within the wiki's own site.
inline constexpr int WIKI_MAX_REDIRECTS = 5;

// GET api.php with format=json, formatversion=2 and then the pairs in their order; the answer's
// JSON, or "EVE University wiki: ..." (the contact's problem when none is saved, and then
// nothing is sent).
std::expected<nlohmann::json, std::string> wiki_api_get(const WikiQuery& query);

// The standard reason phrase of an HTTP status ("Not Found"); "" for an unknown code.
std::string_view http_reason_phrase(long status);

}  // namespace kestrin::core
