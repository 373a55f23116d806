// The process-wide ESI response cache, paging over X-Pages and the name lookup.
#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>

#include "core/answer_trees.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/log.hpp"
#include "core/paged_reads.hpp"
#include "domain/text.hpp"

namespace kestrin::core {
namespace {

constexpr std::string_view LOG_TARGET = "kestrin_core::esi";

// The map finds an entry and the list says which to evict first. Both hold the same keys, and each
// slot keeps its key's place in the list, so moving or dropping an entry needs no search through
// the list. Map, list and byte total change together, under the mutex.
struct EsiResponseCache {
  struct Slot {
    CachedResponse value;
    // Stays valid while other keys are added, moved or erased, as std::list iterators do.
    std::list<std::string>::iterator position;  // in order
    std::size_t bytes = 0;                      // cached_response_bytes
  };
  std::mutex mutex;
  std::unordered_map<std::string, Slot> entries;
  std::list<std::string> order;  // least recently stored first
  std::size_t bytes = 0;         // of every slot

  // The caller holds the mutex and passes an iterator that isn't end(). The map entry goes last
  // because the two lines before it still read its size and position.
  void erase(std::unordered_map<std::string, Slot>::iterator it) {
    bytes -= it->second.bytes;
    order.erase(it->second.position);
    entries.erase(it);
  }
};

EsiResponseCache& response_cache() {
  static EsiResponseCache ESI_RESPONSE_CACHE;
  return ESI_RESPONSE_CACHE;
}

// An HTTP date header as Unix seconds: visible ASCII, one of the three date forms, not
// before 1970.
std::optional<double> header_date(const HeaderList& headers, std::string_view name) {
  auto v = header_value(headers, name);
  if (!v || !domain::is_visible_ascii(*v)) return std::nullopt;
  auto t = parse_http_date(*v);
  if (!t || *t < 0) return std::nullopt;
  return static_cast<double>(*t);
}

}  // namespace

// The pairs are sorted in a copy, so their order in the query doesn't matter: b=2, a=1 on "/x"
// gives "/x?a=1&b=2", as a=1, b=2 does. The '?' is there even when the query is empty.
std::string cache_key(std::string_view path, const QueryPairs& query) {
  QueryPairs sorted = query;
  std::sort(sorted.begin(), sorted.end());
  std::string key(path);
  key += '?';
  bool first = true;
  for (const auto& [k, v] : sorted) {
    if (!first) key += '&';
    first = false;
    key += k;
    key += '=';
    key += v;
  }
  return key;
}

// Hands out a copy made under the lock, so the caller can go on using it after another thread
// replaces or evicts the slot. It neither checks expiry nor moves the key in the order: reading an
// entry doesn't protect it from eviction.
std::optional<CachedResponse> find_cached_response(const std::string& key) {
  auto& cache = response_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return std::nullopt;
  return it->second.value;
}

std::size_t cached_response_bytes(const std::string& key, const CachedResponse& entry) {
  // The map's node and the order list's node (each with a copy of the key), then the entry's
  // own blocks.
  std::size_t bytes =
      2 * (sizeof(std::string) + key.size() + 2 * sizeof(void*)) + sizeof(EsiResponseCache::Slot) + entry.tree_bytes;
  if (entry.headers) {
    // Capacity, not size: the room a vector has reserved takes memory too.
    bytes += sizeof(HeaderList) + entry.headers->capacity() * sizeof(HeaderList::value_type);
    for (const auto& [name, value] : *entry.headers) bytes += name.size() + value.size();
  }
  if (entry.etag) bytes += entry.etag->size();
  return bytes;
}

void store_cached_response(const std::string& key, CachedResponse entry) {
  // Measured before the entry is moved from, and outside the lock.
  const std::size_t bytes = cached_response_bytes(key, entry);
  auto& cache = response_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(key);
  if (bytes > ESI_CACHE_MAX_BYTES) {
    // Too big to keep; the older answer it replaces is no longer the one to serve.
    if (it != cache.entries.end()) cache.erase(it);
    return;
  }
  if (it != cache.entries.end()) {
    // Splicing relinks the same node at the end, so the stored position stays good and the
    // replaced entry counts as the newest.
    cache.order.splice(cache.order.end(), cache.order, it->second.position);
    it->second.value = std::move(entry);
    // The old size is part of the total, so taking it off first can't wrap below zero: 500 in all,
    // with 200 replaced by 50, gives 350.
    cache.bytes = cache.bytes - it->second.bytes + bytes;
    it->second.bytes = bytes;
  } else {
    // The key goes into the list first, so that std::prev(end) is its position when the slot is
    // built.
    cache.order.push_back(key);
    cache.entries.emplace(key, EsiResponseCache::Slot{std::move(entry), std::prev(cache.order.end()), bytes});
    cache.bytes += bytes;
  }
  // Evicts the longest-stored entries until both limits hold. The new entry sits last and fits the
  // byte limit by itself, so that limit doesn't push it out.
  while (cache.order.size() > ESI_CACHE_MAX_ENTRIES || cache.bytes > ESI_CACHE_MAX_BYTES) {
    cache.erase(cache.entries.find(cache.order.front()));
  }
}

// The lifetime is taken by the server's own clock and then counted from now, so a local clock that
// is off does no harm: Date 1000 and Expires 1300 with the local time at 5000 give 5300. Without a
// usable Expires the result is 0, long past; without a usable Date, Expires is taken as it stands.
double cache_expiry(const HeaderList& headers) {
  auto expires = header_date(headers, "Expires");
  if (!expires) return 0.0;
  auto date = header_date(headers, "Date");
  if (!date) return *expires;
  return now_unix_secs() + (*expires - *date);
}

void clear_esi_response_cache() {
  forget_esi_error_limit_wait();
  forget_unreached_esi();
  auto& cache = response_cache();
  std::lock_guard lock(cache.mutex);
  // The slots hold positions in the list, so map and list are emptied under the same lock.
  cache.entries.clear();
  cache.order.clear();
  cache.bytes = 0;
}

std::size_t esi_response_cache_size() {
  auto& cache = response_cache();
  std::lock_guard lock(cache.mutex);
  return cache.entries.size();
}

std::size_t esi_response_cache_bytes() {
  auto& cache = response_cache();
  std::lock_guard lock(cache.mutex);
  return cache.bytes;
}

namespace {

// The page count an answer announces: X-Pages as a whole number, at most ESI_MAX_PAGES.
std::int64_t announced_pages(const HeaderList& headers, std::string_view path) {
  auto text = header_value(headers, "X-Pages");
  if (!text || !domain::is_visible_ascii(*text)) return 1;
  auto pages = domain::parse_i64_strict(*text);
  // Zero and negative counts also mean a single page.
  if (!pages || *pages < 2) return 1;
  if (*pages > ESI_MAX_PAGES) {
    log_warn(LOG_TARGET, "ESI announced {} pages on {}; fetching the first {}", *pages, normalise_esi_path(path),
             ESI_MAX_PAGES);
    return ESI_MAX_PAGES;
  }
  return *pages;
}

// The refusal of a page set past its bound, with the status of the page that passed it.
EsiError too_many_items(long status, const std::string& path, const PageSetCount& count) {
  // Clamped before the cast, which would otherwise wrap: 70000 would turn into 4464.
  return esi_status_error(static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L)), path,
                          too_many_items_words(count.read()));
}

// Leaves out the caller's own "page" pairs, so a request carries just one. The new pair must stay
// last: the paging loops write each page number through back().
QueryPairs with_page_pair(const QueryPairs& query) {
  QueryPairs page_query;
  for (const auto& pair : query) {
    if (pair.first != "page") page_query.push_back(pair);
  }
  page_query.emplace_back("page", "");
  return page_query;
}

}  // namespace

// Hands over one page's text at a time. The callback returns its element count, or nothing: on the
// first page that ends the read as a success, on a later one it counts as zero. After an error,
// the pages already handed over stay with the caller.
EsiResult<void> esi_each_page_text(const EsiClient& client, std::string_view path, const QueryPairs& query,
                                   const std::function<std::optional<std::size_t>(std::string_view body)>& page) {
  auto first = esi_fetch_text(client, path, query);
  if (!first) return std::unexpected(std::move(first.error()));
  const std::int64_t pages = announced_pages(first->headers, path);
  const std::string normalised = normalise_esi_path(path);
  PageSetCount count(esi_paged_read(normalised));
  const auto listed = page(first->body);
  // The swap frees the text's buffer, where clear() could keep its capacity. Text and hold are
  // gone before the next page is fetched.
  std::string().swap(first->body);
  first->body_hold.reset();
  if (listed && !count.add(*listed)) return std::unexpected(too_many_items(first->status, normalised, count));
  if (pages < 2 || !listed) return {};
  QueryPairs page_query = with_page_pair(query);
  for (std::int64_t n = 2; n <= pages; ++n) {
    page_query.back().second = std::to_string(n);
    auto next = esi_fetch_text(client, path, page_query);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!count.add(page(next->body).value_or(0)))
      return std::unexpected(too_many_items(next->status, normalised, count));
  }
  return {};
}

// A first answer that isn't a list is returned untouched, whatever page count it announces, and a
// single page is returned without copying. An error on a later page drops what was joined so far.
EsiResult<EsiResponse> esi_get_pages(const EsiClient& client, std::string_view path, const QueryPairs& query) {
  auto first = esi_fetch(client, path, query);
  if (!first) return first;
  const std::int64_t pages = first->headers ? announced_pages(*first->headers, path) : 1;
  if (!first->body->is_array()) return first;
  const std::string normalised = normalise_esi_path(path);
  PageSetCount count(esi_paged_read(normalised));
  if (pages < 2) {
    if (!count.add(first->body->size())) return std::unexpected(too_many_items(200, normalised, count));
    return first;
  }

  // The joined list is a tree of its own, as big as its pages together: it draws their cost
  // from the process's budget as it grows and holds it until it is let go of.
  AnswerTreeHold hold(client.deadline);
  // Both limits are checked before anything is copied, so a refused page leaves the joined list as
  // it was.
  auto append = [&](nlohmann::json& joined, const EsiResponse& page) -> std::optional<EsiError> {
    if (!count.add(page.body->size())) return too_many_items(200, normalised, count);
    if (!hold.draw(page.tree_bytes)) return esi_left_unread_error(200, normalised, answers_at_once_reason());
    for (const auto& element : *page.body) joined.push_back(element);
    return std::nullopt;
  };
  nlohmann::json joined = nlohmann::json::array();
  if (auto refused = append(joined, *first)) return std::unexpected(std::move(*refused));
  first->body.reset();  // copied: only its headers are kept
  QueryPairs page_query = with_page_pair(query);
  for (std::int64_t n = 2; n <= pages; ++n) {
    page_query.back().second = std::to_string(n);
    auto page = esi_fetch(client, path, page_query);
    if (!page) return std::unexpected(std::move(page.error()));
    // A later page that isn't a list adds nothing and doesn't end the read.
    if (!page->body->is_array()) continue;
    if (auto refused = append(joined, *page)) return std::unexpected(std::move(*refused));
  }
  // Read before the hold is moved into the tree on the next line.
  const std::size_t tree_bytes = hold.held();
  return EsiResponse{held_tree(std::move(joined), std::move(hold)), first->headers, tree_bytes};
}

EsiResult<JsonPtr> esi_get_all(const EsiClient& client, std::string_view path, const QueryPairs& query) {
  auto r = esi_get_pages(client, path, query);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->body);
}

// A 404 refuses the whole list, so it is halved until the refused ids stand alone: one bad id
// among 8 takes 1 + 2 + 2 + 2 = 7 requests. The halving counts on a list that isn't empty, which
// is what esi_names passes. Names found before an error stay in `names`.
EsiResult<void> esi_names_chunk(const EsiClient& client, std::span<const std::int64_t> ids, NameMap& names) {
  nlohmann::json body = nlohmann::json::array();
  for (auto id : ids) body.push_back(id);
  auto r = esi_post(client, "/universe/names", body);
  if (r) {
    if (*r && (*r)->is_array()) {
      for (const auto& element : **r) {
        if (!element.is_object()) continue;
        auto id = element.find("id");
        auto name = element.find("name");
        if (id == element.end() || name == element.end() || !name->is_string()) continue;
        if (id->is_number_unsigned()) {
          // A larger id would wrap to a negative one in the signed read below.
          if (id->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            continue;
          }
        } else if (!id->is_number_integer()) {
          continue;
        }
        names[id->get<std::int64_t>()] = name->get<std::string>();
      }
    }
    return {};
  }
  if (r.error().status != 404) return std::unexpected(std::move(r.error()));
  if (ids.size() == 1) return {};  // an id ESI refuses is left out
  std::size_t half = ids.size() / 2;
  if (auto a = esi_names_chunk(client, ids.first(half), names); !a) return a;
  // The second half takes the odd id: 5 split into 2 and 3.
  return esi_names_chunk(client, ids.subspan(half), names);
}

// Each distinct id is asked for once, in chunks; an empty list makes no request. When a chunk
// fails, the error carries the names gathered up to then.
EsiResult<NameMap> esi_names(const EsiClient& client, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  NameMap names;
  std::span<const std::int64_t> all(sorted);
  for (std::size_t start = 0; start < all.size(); start += ESI_NAMES_CHUNK) {
    auto chunk = all.subspan(start, std::min(ESI_NAMES_CHUNK, all.size() - start));
    if (auto r = esi_names_chunk(client, chunk, names); !r) {
      EsiError e = std::move(r.error());
      e.partial_names = names;
      return std::unexpected(std::move(e));
    }
  }
  return names;
}

}  // namespace kestrin::core
