#pragma once
// What the chain panels read from other features, set once at start-up by the feature list:
// the industry home system and a wiki site page's table rows (the missions feature's
// fetch_wiki_site_tables). Until a source is set its read answers nothing (no home origin on
// the EVE-Scout panel, no gas values).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::app {

// (quantity, item name) rows of a wiki site page's tables.
using WikiSiteRows = std::vector<std::pair<std::int64_t, std::string>>;

struct ChainSources {
  std::function<std::optional<std::int64_t>()> industry_home;
  std::function<std::optional<WikiSiteRows>(const std::string& title)> wiki_site_tables;
};

void set_chain_sources(ChainSources sources);

// The industry home solar system, or nothing.
std::optional<std::int64_t> industry_home_system();
// The rows of the page's tables when it has at least one; nothing otherwise.
std::optional<WikiSiteRows> wiki_site_rows(const std::string& title);

}  // namespace kestrin::app
