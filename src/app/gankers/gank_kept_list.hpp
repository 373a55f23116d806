#pragma once
// The ganker rows of the watched area, kept with the state of the stored kills they were read in
// and brought up to date with what was stored since, so that a page view reads nothing while no
// kill came in and only the new kills when some did.
#include <cstdint>
#include <expected>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "domain/gankers.hpp"

namespace kestrin::app {

// ganker_list's rows (before the friendly ones are dropped) of the stored kills in `systems`
// timed at or after `cutoff`, with min_group and never; a row that didn't change since the last
// call is the object that call gave. The kills are kept from call to call:
// a call reads those added since the last one (all of them again only for another area or an
// earlier cutoff; after the deletion of a kill that could be held, also the ids stored in the
// window, and lets go of the held kills without one) and lets go of those now before the
// cutoff. One caller reads while the others wait for its rows. The database's error when the
// kills can't be read. `systems_owner`, when given, is an object that holds `systems` unchanged
// for as long as it lives (the kept area): a call with the same owner and set is known to ask
// for the same systems without comparing them.
std::expected<std::shared_ptr<const domain::GankerRows>, std::string> kept_ganker_rows(
    const std::set<std::int64_t>& systems, const std::string& cutoff, std::uint64_t min_group,
    const std::unordered_set<std::int64_t>& never, std::shared_ptr<const void> systems_owner = nullptr);
// The ids never marked, as a set and in order.
struct NeverMarked {
  std::unordered_set<std::int64_t> ids;
  std::vector<std::int64_t> sorted;
};
// The same with the ids never marked already in order.
std::expected<std::shared_ptr<const domain::GankerRows>, std::string> kept_ganker_rows_without(
    const std::set<std::int64_t>& systems, const std::string& cutoff, std::uint64_t min_group, const NeverMarked& never,
    std::shared_ptr<const void> systems_owner);

// How often calls read the stored kills in full, how often only those added, and how often
// those added and the window's ids after a deletion, for tests.
struct GankListReads {
  std::uint64_t whole = 0;
  std::uint64_t added = 0;
  std::uint64_t after_deletion = 0;
};
GankListReads gank_list_reads();

}  // namespace kestrin::app
