#pragma once
// The bound on each read of many pages as a whole: the most elements its pages may hold
// together, set from the page size the service documents with ample room over the largest real
// reads. One page is bounded by its answer's own budget (core/answer_json); what a set's trees
// take together is bounded by the process's budget (core/answer_trees) as well.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kestrin::core {

struct PagedRead {
  std::string_view service;  // the name its errors give the service: "ESI", "zKillboard"
  // ESI: the request's path ("{}" an id, as esi_path_matches reads it); zKillboard: the list's
  // address after the API's base, "{}" standing for an id or a number.
  std::string_view pattern;
  std::string_view items;  // what its elements are, in the plural: "assets", "journal entries"
  // The elements of a full page, as the service documents it; 0 for a list ESI sends whole.
  std::size_t page_size;
  std::size_t max_items;  // over all its pages
};

// Every row; the last is ESI's row for a paged read not named before it.
std::span<const PagedRead> paged_reads();
// The row of a paged ESI read of `path` (leading "/", no query).
const PagedRead& esi_paged_read(std::string_view path);
// The row of the zKillboard list of that pattern (as the table gives it).
const PagedRead& zkb_paged_read(std::string_view pattern);

// "the pages hold more than {max_items} {items} ({service} sends {page_size} a page)", or "the
// answer holds more than {max_items} {items}" for a list sent whole: what follows the read's
// name in the refusal of a page set past its bound.
std::string too_many_items_words(const PagedRead& read);

// Counts the elements of one read's pages as they come in.
class PageSetCount {
 public:
  explicit PageSetCount(const PagedRead& read) : read_(read) {}
  // Adds a page's elements; false once the pages hold more than the read's bound.
  bool add(std::size_t elements) {
    items_ += elements;
    return items_ <= read_.max_items;
  }
  std::size_t items() const { return items_; }
  const PagedRead& read() const { return read_; }

 private:
  const PagedRead& read_;
  std::size_t items_ = 0;
};

}  // namespace kestrin::core
