#pragma once
// Item sizes from universe.db's type_info, ships at their packaged volume (ESI, kept in the
// permanent static cache): what hauling and the assets tab price a courier with.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "domain/haul.hpp"

namespace kestrin::app {

using ItemSizes = std::unordered_map<std::int64_t, domain::ItemSize>;

// Types without a readable type_info row are absent; none when universe.db can't be opened.
ItemSizes item_sizes(const std::vector<std::int64_t>& type_ids);

}  // namespace kestrin::app
