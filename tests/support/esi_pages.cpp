/*
 * Builds JSON arrays by formatting one object per row, with each varying value computed from the
 * row index, so the same arguments give the same bytes. A count of zero gives "[]".
 */
#include "support/esi_pages.hpp"

#include <fmt/format.h>

namespace kestrin::test {

std::string orders_page(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    // Doubled braces in the format are literal JSON braces. Row 30 is a buy order (30 % 3 is 0)
    // issued on day 3 (1 + 30 % 28) at 10:30, priced 35.25.
    out +=
        fmt::format(R"({{"duration":90,"is_buy_order":{},"issued":"2026-08-{:02}T10:{:02}:00Z","location_id":60003760,)"
                    R"("min_volume":1,"order_id":{},"price":{}.25,"range":"region","system_id":30000142,"type_id":{},)"
                    R"("volume_remain":{},"volume_total":250000}})",
                    i % 3 == 0 ? "true" : "false", 1 + i % 28, i % 60, 6'500'000'000LL + i, 5 + i % 900, 34 + i % 5000,
                    1000 + i);
  }
  return out + "]";
}

// Ids rise by one per row from `first_id`, so consecutive pages need starts at least `count` apart
// to avoid shared ids.
std::string journal_page(int count, std::int64_t first_id) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += fmt::format(R"({{"amount":-{}.5,"balance":{}.12,"context_id":60003760,"context_id_type":"station_id",)"
                       R"("date":"2026-08-{:02}T12:{:02}:00Z","description":"Market escrow release for order {}",)"
                       R"("first_party_id":90000001,"id":{},"reason":"","ref_type":"market_escrow",)"
                       R"("second_party_id":1000132,"tax":0.0,"tax_receiver_id":1000132}})",
                       100 + i, 123456789 + i, 1 + i % 28, i % 60, 6'500'000'000LL + i, first_id + i);
  }
  return out + "]";
}

std::string assets_page(int count, std::int64_t first_item) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    // Row 9 sits in the Cargo of row 8's item. Row 8 itself is in the station, so nesting stays
    // one level deep.
    const bool inside = i % 10 == 9;
    out += fmt::format(R"({{"is_singleton":{},"item_id":{},"location_flag":"{}","location_id":{},)"
                       R"("location_type":"{}","quantity":{},"type_id":{}}})",
                       i % 7 == 0 ? "true" : "false", first_item + i, inside ? "Cargo" : "Hangar",
                       inside ? first_item + i - 1 : 60003760, inside ? "item" : "station", 1 + i % 500, 34 + i % 3000);
  }
  return out + "]";
}

}  // namespace kestrin::test
