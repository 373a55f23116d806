#pragma once
// The gankers page's table of gankers and its never list, drawn from the kept ganker list and
// kept while that list, the never list, the star map and the zKillboard address stay the same.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "domain/gankers.hpp"

namespace kestrin::app {

// A page of the table shows this many rows: the list of a long-played home runs to thousands.
inline constexpr std::size_t GANKERS_PER_PAGE = 200;

struct GankersTable {
  // The rows of the table's body, GANKERS_PER_PAGE a page in the list's order; with no ganker,
  // one page holding its one "no gankers" row.
  std::vector<std::string> pages;
  std::size_t rows = 0;    // gankers on the list
  std::string never_rows;  // a row per never-marked id, names resolved
  std::size_t orange = 0;  // rows of fewer than 2 kills
  std::size_t groups = 0;  // alliance and corporation rows
};

// The table of these rows (the same object while kept_watched_gankers' list is the same) and
// never list. The table is kept and given again without looking up names or formatting rows;
// one with ids no name was found for is drawn again after a minute, asking for those names
// again. When the rows change, only names not seen before are looked up and only rows that
// changed are formatted again. One caller draws while others wait for it.
std::shared_ptr<const GankersTable> gankers_table(const std::shared_ptr<const domain::GankerRows>& rows,
                                                  const std::vector<std::int64_t>& never);

}  // namespace kestrin::app
