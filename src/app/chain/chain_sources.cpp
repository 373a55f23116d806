/*
 * Holds the source callbacks behind a mutex. Readers copy them out and call the copy unlocked, so
 * a slow source doesn't block others.
 */
#include "app/chain/chain_sources.hpp"

#include <mutex>

namespace kestrin::app {

namespace {

std::mutex SOURCES_LOCK;
ChainSources SOURCES;

ChainSources sources() {
  std::lock_guard lock(SOURCES_LOCK);
  return SOURCES;
}

}  // namespace

void set_chain_sources(ChainSources sources) {
  std::lock_guard lock(SOURCES_LOCK);
  SOURCES = std::move(sources);
}

std::optional<std::int64_t> industry_home_system() {
  const auto s = sources();
  // Calling an empty std::function would throw, so an unset source gives nullopt.
  return s.industry_home ? s.industry_home() : std::nullopt;
}

std::optional<WikiSiteRows> wiki_site_rows(const std::string& title) {
  const auto s = sources();
  return s.wiki_site_tables ? s.wiki_site_tables(title) : std::nullopt;
}

}  // namespace kestrin::app
