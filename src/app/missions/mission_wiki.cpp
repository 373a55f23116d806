/*
 * Finds mission pages on the wiki for typed text and reads single pages into guides or site
 * tables. A search collects candidate titles, takes those whose title already parses as a mission,
 * fetches a limited number of the others to check their text, then merges duplicates and sorts.
 * Page reads from the search, the guide and the site tables go through wiki_parse_page and share
 * its cached pages. Errors of the cache or wiki travel back as text, except while checking
 * candidates, where a page that fails is skipped, and in the site tables, which return nothing.
 */
#include "app/missions/mission_wiki.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <set>
#include <thread>

#include "core/esi/esi_deadline.hpp"
#include "core/wiki.hpp"
#include "domain/text.hpp"
#include "domain/unicode_case.hpp"

namespace kestrin::app {

namespace {

using domain::MissionHeader;
using json = nlohmann::json;

// Candidate pages fetched at once while a search checks titles.
constexpr std::size_t PAGE_FETCH_THREADS = 4;

// Points into the object, so the result is valid while that object lives unchanged. Null stands
// for a non-object, a missing member and a non-string value alike.
const std::string* text_member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// An empty string counts as present, so the fallback is not used for it.
std::string text_or(const json& object, const char* name, const std::string& fallback) {
  const std::string* v = text_member(object, name);
  return v ? *v : fallback;
}

bool namespace_or_disambiguation(const std::string& title) {
  const std::string lower = domain::to_lower_ascii(title);
  if (lower.size() >= 16 && lower.ends_with("(disambiguation)")) return true;
  for (std::string_view prefix : {"category:", "file:", "template:", "user:", "talk:", "help:", "module:"}) {
    if (lower.starts_with(prefix)) return true;
  }
  return false;
}

// Each word's first character upper-cased, the words joined with one blank.
std::string title_case(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view word : domain::split_unicode_whitespace(text)) {
    // UTF-8 continuation bytes have the form 10xxxxxx. Stepping past them keeps a multi-byte first
    // character whole: for a word starting with a two-byte letter, first becomes 2.
    std::size_t first = 1;
    while (first < word.size() && (static_cast<unsigned char>(word[first]) & 0xC0) == 0x80) ++first;
    words.push_back(domain::unicode_upper(word.substr(0, first)) + std::string(word.substr(first)));
  }
  return domain::join(words, " ");
}

// Keeps the order of the list and adds unseen titles at its end; repeats within the added titles
// are dropped too.
void append_new(std::vector<std::string>& list, const std::vector<std::string>& titles) {
  std::set<std::string> seen(list.begin(), list.end());
  for (const auto& t : titles) {
    if (seen.insert(t).second) list.push_back(t);
  }
}

// Makes spellings of one faction compare equal: "Mordu's  Legion" and "mordu legion" both give
// "mordu legion". The "'s" has to go before the lone apostrophes, or its s would stay behind.
std::string faction_key(std::string_view faction) {
  std::string s = domain::to_lower_ascii(faction);
  for (std::size_t at; (at = s.find("'s")) != std::string::npos;) s.erase(at, 2);
  std::erase(s, '\'');
  return domain::join(domain::split_unicode_whitespace(s), " ");
}

// The candidates of one search: from the cache, or from the wiki's prefix and title searches
// (then stored for a day).
std::expected<std::vector<std::string>, std::string> search_candidates(const core::StaticCache& cache,
                                                                       const std::string& text,
                                                                       const std::string& key_text) {
  const std::string key = "missionwiki:search:v2:" + key_text;
  auto cached = core::ttl_get(cache, key);
  if (!cached) return std::unexpected(cached.error());
  if (*cached && (*cached)->is_array()) {
    std::vector<std::string> titles;
    for (const auto& v : **cached) {
      if (v.is_string()) titles.push_back(v.get<std::string>());
    }
    // An empty list falls through to the wiki, so a cached entry without usable titles does not
    // end the search.
    if (!titles.empty()) return titles;
  }

  auto first = wiki_search(text);
  if (!first) return std::unexpected(first.error());
  std::vector<std::string> titles = std::move(*first);
  // A second prefix search with capitals, run when it would differ from the first: "the blockade"
  // also asks for "The Blockade". Its hits follow those of the text as typed.
  if (const std::string cased = title_case(text); cased != text) {
    auto second = wiki_search(cased);
    if (!second) return std::unexpected(second.error());
    append_new(titles, *second);
  }
  const bool any_mission = std::any_of(titles.begin(), titles.end(), [](const std::string& t) {
    return domain::parse_mission_title(t) || domain::parse_faction_title(t);
  });
  // The wider title search costs another request, so it runs when no prefix hit has a mission or
  // faction title. It can find the text in the middle of a title.
  if (!any_mission) {
    auto full = core::wiki_api_get(
        {{"action", "query"}, {"list", "search"}, {"srsearch", text}, {"srwhat", "title"}, {"srlimit", "50"}});
    if (!full) return std::unexpected(full.error());
    append_new(titles, wiki_query_titles(*full, "search"));
  }
  // An empty result is not stored, so the next search asks again. A failed store is ignored
  // because the titles are already in hand.
  if (!titles.empty()) (void)core::ttl_put(cache, key, json(titles), WIKI_SEARCH_LIFETIME_SECS);
  return titles;
}

// The header of each plain candidate whose page turns out to be a mission, in candidate order;
// the pages are fetched a few at a time.
std::vector<std::optional<MissionHeader>> check_plain_pages(const core::StaticCache& cache,
                                                            const std::vector<std::string>& plain) {
  // One slot per candidate, and a worker writes to the slot of the index it took. That needs no
  // lock and keeps candidate order however the fetches finish.
  std::vector<std::optional<MissionHeader>> found(plain.size());
  auto check = [&](std::size_t i) {
    // An exception leaving a thread's function would end the whole process, so everything is
    // caught here.
    try {
      auto page = wiki_parse_page(cache, plain[i]);
      if (!page) return;
      const std::string title = text_or(*page, "title", plain[i]);
      const std::string wikitext = text_or(*page, "wikitext", "");
      // Uses the title the page answered with, which can differ from the candidate after a
      // redirect. The wikitext is parsed when that title alone is not enough.
      found[i] = domain::parse_mission_title(title);
      if (!found[i]) found[i] = domain::parse_missiondetails(title, wikitext);
    } catch (...) {
      found[i].reset();  // a page that can't be checked is skipped like one that failed
    }
  };
  const std::size_t workers = std::min(PAGE_FETCH_THREADS, plain.size());
  // Zero or one page is handled on the calling thread, with no thread started.
  if (workers <= 1) {
    for (std::size_t i = 0; i < plain.size(); ++i) check(i);
    return found;
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> threads;
  // Read on the calling thread and put in force inside each worker, so the fetches there run under
  // the same page deadline.
  const core::EsiDeadlinePtr deadline = core::current_page_deadline();
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      core::PageDeadlineScope page(deadline);
      // fetch_add hands out an index once, so no page is checked twice, and a worker that finishes
      // early takes the next one.
      for (std::size_t i; (i = next.fetch_add(1)) < plain.size();) check(i);
    });
  }
  // The workers write into found, so they must be finished before it is returned.
  threads.clear();  // joins
  return found;
}

// Headers of one mission (same name, faction and level) merged: the first stays unless a later
// one's title names the level and its title does not.
std::vector<MissionHeader> merge_same_missions(const std::vector<MissionHeader>& headers) {
  // Holds the normalized name and faction for comparing, while the header keeps its original
  // spelling.
  struct Kept {
    std::string name, faction;
    std::uint32_t level;
    MissionHeader header;
  };
  std::vector<Kept> kept;
  for (const auto& h : headers) {
    std::string name = domain::to_lower_unicode(h.name);
    std::string faction = faction_key(h.faction);
    auto same = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) {
      return k.name == name && k.faction == faction && k.level == h.level;
    });
    if (same == kept.end()) {
      kept.push_back(Kept{std::move(name), std::move(faction), h.level, h});
    } else if (same->header.title.find(" (Level ") == std::string::npos &&
               h.title.find(" (Level ") != std::string::npos) {
      // The header is replaced in place, so the mission keeps the position of its first sighting.
      // "X" followed by "X (Level 4)", both parsed as level 4, leaves the second title in the
      // first one's place.
      same->header = h;
    }
  }
  std::vector<MissionHeader> out;
  for (auto& k : kept) out.push_back(std::move(k.header));
  return out;
}

}  // namespace

std::vector<std::string> wiki_query_titles(const json& answer, std::string_view list) {
  std::vector<std::string> out;
  const json* at = nullptr;
  // Building or following the pointer can throw; the caller then gets an empty list, as for an
  // answer without the list.
  try {
    const json::json_pointer pointer(fmt::format("/query/{}", list));
    if (answer.contains(pointer)) at = &answer.at(pointer);
  } catch (const std::exception&) {
    return out;
  }
  if (!at || !at->is_array()) return out;
  for (const auto& item : *at) {
    if (const std::string* title = text_member(item, "title")) out.push_back(*title);
  }
  return out;
}

std::expected<json, std::string> wiki_parse_page(const core::StaticCache& cache, const std::string& title) {
  const std::string key = "missionwiki:page:" + title;
  auto cached = core::ttl_get(cache, key);
  if (!cached) return std::unexpected(cached.error());
  if (*cached) return std::move(**cached);

  auto answer = core::wiki_api_get({{"action", "parse"}, {"page", title}, {"prop", "wikitext"}, {"redirects", "1"}});
  if (!answer) return std::unexpected(answer.error());
  // The wiki can report a failed lookup inside an answer that arrived normally, so this is checked
  // apart from the request error. Returning here also keeps the failure out of the cache.
  if (answer->is_object() && answer->contains("error")) {
    const json& error = (*answer)["error"];
    const std::string* info = text_member(error, "info");
    return std::unexpected(fmt::format("EVE University wiki: {}", info ? *info : "page not found"));
  }
  // Static, so the reference below stays valid when the answer has no parse member.
  static const json NONE = json::object();
  const json& parse = answer->is_object() && answer->contains("parse") ? (*answer)["parse"] : NONE;
  // Just the title and wikitext are kept, under the requested title as key. After a redirect the
  // stored title may therefore differ from the key.
  json page = {{"title", text_or(parse, "title", title)}, {"wikitext", text_or(parse, "wikitext", "")}};
  (void)core::ttl_put(cache, key, page, WIKI_PAGE_LIFETIME_SECS);
  return page;
}

std::expected<std::vector<std::string>, std::string> wiki_search(const std::string& text) {
  auto answer =
      core::wiki_api_get({{"action", "query"}, {"list", "prefixsearch"}, {"pssearch", text}, {"pslimit", "100"}});
  if (!answer) return std::unexpected(answer.error());
  return wiki_query_titles(*answer, "prefixsearch");
}

// Smaller keys rank first: titles starting with the text, then those containing it, then the rest;
// " - " and " of " break ties before the alphabet. With "blockade", "Blockade - Guristas" gives 0,
// 0 and "The Blockade" gives 1, 2. The text must already be lower-cased, since just the title is
// converted here.
std::tuple<int, int, std::string> title_rank_key(std::string_view title, std::string_view key_text) {
  std::string lower = domain::to_lower_unicode(title);
  const int match = lower.starts_with(key_text) ? 0 : lower.find(key_text) != std::string::npos ? 1 : 2;
  const int separator = lower.find(" - ") != std::string::npos ? 0 : lower.find(" of ") != std::string::npos ? 1 : 2;
  return {match, separator, std::move(lower)};
}

// The limit caps the plain pages fetched, not the missions returned: titles that parse by
// themselves come on top. Blank input is a success with no results and touches neither cache nor
// wiki.
std::expected<std::vector<MissionHeader>, std::string> search_mission_wiki(std::string_view typed, std::size_t limit) {
  const std::string text = domain::join(domain::split_unicode_whitespace(typed), " ");
  if (text.empty()) return std::vector<MissionHeader>{};
  const std::string key_text = domain::to_lower_unicode(text);
  const core::StaticCache cache = core::open_static_cache();

  auto candidates = search_candidates(cache, text, key_text);
  if (!candidates) return std::unexpected(candidates.error());

  std::vector<MissionHeader> parsed;
  std::set<std::string> parsed_titles;
  std::vector<std::string> plain;
  std::set<std::string> plain_titles;
  // Splits the candidates by cost: a title that parses gives its header at once, while a plain one
  // needs its page read.
  for (const auto& title : *candidates) {
    if (namespace_or_disambiguation(title)) continue;
    if (auto header = domain::parse_mission_title(title)) {
      if (parsed_titles.insert(header->title).second) parsed.push_back(std::move(*header));
    } else if (plain_titles.insert(title).second) {
      plain.push_back(title);
    }
  }

  const bool any_starts = std::any_of(plain.begin(), plain.end(), [&](const std::string& t) {
    return domain::to_lower_unicode(t).starts_with(key_text);
  });
  // Once one plain title starts with the text, those that don't are dropped, so the limited
  // fetches go to the closest matches.
  if (any_starts) {
    std::erase_if(plain, [&](const std::string& t) { return !domain::to_lower_unicode(t).starts_with(key_text); });
  }
  std::stable_sort(plain.begin(), plain.end(), [&](const std::string& a, const std::string& b) {
    return title_rank_key(a, key_text) < title_rank_key(b, key_text);
  });
  // Must follow the sort, so that the best-ranked titles survive the cut.
  if (plain.size() > limit) plain.resize(limit);

  for (auto& header : check_plain_pages(cache, plain)) {
    // Checked by title again, since a redirect can lead a plain candidate to a page that is
    // already in the list.
    if (header && parsed_titles.insert(header->title).second) parsed.push_back(std::move(*header));
  }

  std::vector<MissionHeader> merged = merge_same_missions(parsed);
  std::vector<std::pair<std::string, MissionHeader>> keyed;
  // The name is read before the header is moved: std::move is just a cast, and the move happens
  // inside emplace_back once both arguments are ready.
  for (auto& h : merged) keyed.emplace_back(domain::to_lower_unicode(h.name), std::move(h));
  // False sorts before true, so missions named exactly as typed come first, then by name, level
  // and faction. Typing "the blockade" puts its level 3 page before its level 4 page, and both
  // before "a case".
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    return std::tuple(a.first != key_text, std::string_view(a.first), a.second.level,
                      std::string_view(a.second.faction)) < std::tuple(b.first != key_text, std::string_view(b.first),
                                                                       b.second.level,
                                                                       std::string_view(b.second.faction));
  });
  std::vector<MissionHeader> out;
  for (auto& [name, h] : keyed) out.push_back(std::move(h));
  return out;
}

std::expected<domain::MissionGuide, std::string> mission_guide_for(const std::string& title) {
  auto page = wiki_parse_page(core::open_static_cache(), title);
  if (!page) return std::unexpected(page.error());
  // The guide gets the title from the page itself; the requested one is the fallback.
  return domain::parse_mission_guide(text_or(*page, "title", title), text_or(*page, "wikitext", ""));
}

std::string wiki_page_link(std::string_view title) {
  std::string path(title);
  std::replace(path.begin(), path.end(), ' ', '_');
  return core::wiki_site_root() + path;
}

// A page that can't be read and a page without table rows both give nullopt. The title returned is
// the requested one, even after a redirect.
std::optional<std::pair<std::string, std::vector<domain::GasCloudRow>>> fetch_wiki_site_tables(
    const std::string& title) {
  auto page = wiki_parse_page(core::open_static_cache(), title);
  if (!page) return std::nullopt;
  auto rows = domain::parse_wiki_tables(text_or(*page, "wikitext", ""));
  if (rows.empty()) return std::nullopt;
  return std::pair{title, std::move(rows)};
}

}  // namespace kestrin::app
