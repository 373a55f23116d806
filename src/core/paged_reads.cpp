#include "core/paged_reads.hpp"

#include "core/esi/esi_shapes.hpp"
#include "domain/wording.hpp"

namespace kestrin::core {
namespace {

// Each bound leaves several times the largest real read; the parsed cost of one element is in
// brackets, as the tree budget counts it (the whole set also draws from the process's budget).
constexpr PagedRead PAGED_READS[] = {
    // 1,000 a page; the largest holdings run to 150 pages (some 125 MiB of tree, 864 bytes each).
    {"ESI", "/characters/{}/assets", "assets", 1'000, 250'000},
    // 1,000 a page; a copy library of tens of thousands (about 700 bytes each).
    {"ESI", "/characters/{}/blueprints", "blueprints", 1'000, 100'000},
    // 1,000 a page, of the last 30 days and those in progress (2.9 KB each).
    {"ESI", "/characters/{}/contracts", "contracts", 1'000, 25'000},
    // Contact lists stop at 1,024 (a corporation's or alliance's at a few thousand; 832 bytes each).
    {"ESI", "/characters/{}/contacts", "contacts", 1'000, 20'000},
    {"ESI", "/corporations/{}/contacts", "contacts", 1'000, 20'000},
    {"ESI", "/alliances/{}/contacts", "contacts", 1'000, 20'000},
    // 2,500 a page over the last 30 days; a busy trader fills 10 pages (1.7 KB each).
    {"ESI", "/characters/{}/wallet/journal", "journal entries", 2'500, 100'000},
    // 2,500 an answer, walked by from_id (1.2 KB each).
    {"ESI", "/characters/{}/wallet/transactions", "transactions", 2'500, 100'000},
    // All open orders in one answer: 305 at the most skills (1.3 KB each).
    {"ESI", "/characters/{}/orders", "orders", 0, 5'000},
    // A row per day, type and system over 30 days.
    {"ESI", "/characters/{}/mining", "mining records", 1'000, 50'000},
    // 1,000 a page; the whole of The Forge runs to some 400 pages, read into rows (one type's
    // book is a few pages).
    {"ESI", "/markets/{}/orders", "orders", 1'000, 1'500'000},
    // zKillboard's lists, 200 a page: the sweep reads at most 10 pages of a system's ganks and
    // 5 of a region's recent ones.
    {"zKillboard", "/systemID/{}/ganked/page/{}/", "kills", 200, 10'000},
    {"zKillboard", "/regionID/{}/highsec/pastSeconds/{}/page/{}/", "kills", 200, 5'000},
    // Any other paged ESI read (the command line's raw reads among them).
    {"ESI", "", "elements", 1'000, 250'000},
};

}  // namespace

std::span<const PagedRead> paged_reads() { return PAGED_READS; }

const PagedRead& esi_paged_read(std::string_view path) {
  for (const auto& read : PAGED_READS) {
    if (read.service == "ESI" && !read.pattern.empty() && esi_path_matches(read.pattern, path)) return read;
  }
  return PAGED_READS[std::size(PAGED_READS) - 1];
}

const PagedRead& zkb_paged_read(std::string_view pattern) {
  for (const auto& read : PAGED_READS) {
    if (read.service == "zKillboard" && read.pattern == pattern) return read;
  }
  return PAGED_READS[std::size(PAGED_READS) - 1];
}

std::string too_many_items_words(const PagedRead& read) {
  const std::string most = domain::count_of(static_cast<std::int64_t>(read.max_items), read.items, read.items);
  if (read.page_size == 0) return "the answer holds more than " + most;
  return "the pages hold more than " + most + " (" + std::string(read.service) + " sends " +
         domain::count_of(static_cast<std::int64_t>(read.page_size), "a page", "a page") + ")";
}

}  // namespace kestrin::core
