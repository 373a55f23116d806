#pragma once
// Pages of ESI's lists shaped as real ones are (the members ESI sends, values of real sizes), for
// the tests and benchmarks of what reading them costs.
#include <cstdint>
#include <string>

namespace kestrin::test {

// `count` market orders of a region's or a pilot's list (about 250 bytes each).
std::string orders_page(int count);
// `count` wallet journal rows, their ids from `first_id` on (about 330 bytes each).
std::string journal_page(int count, std::int64_t first_id = 6'500'000'000);
// `count` assets, their item ids from `first_item` on, one in ten inside the item before it
// (about 150 bytes each).
std::string assets_page(int count, std::int64_t first_item = 1'030'000'000'000);

}  // namespace kestrin::test
