/*
 * Parses the tab-separated statics text line by line into a map keyed by system id. Only the id is
 * required; shorter lines leave the remaining fields at their defaults.
 */
#include "domain/chain_statics.hpp"

#include <limits>

#include "domain/text.hpp"

namespace kestrin::domain {

WormholeStaticsMap parse_wh_statics(std::string_view text) {
  WormholeStaticsMap out;
  for (std::string_view line : split_view(text, '\n')) {
    // Done before the empty test, so a blank CRLF line is skipped too.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto fields = split_view(line, '\t');
    auto id = parse_i64_strict(fields[0]);
    if (!id) continue;
    WormholeStatics row;
    row.id = *id;
    if (fields.size() > 1) row.name = std::string(fields[1]);
    if (fields.size() > 2) {
      auto c = parse_i64_strict(fields[2]);
      // The range is checked before narrowing, so an oversized class stays 0 instead of wrapping.
      if (c && *c >= std::numeric_limits<std::int32_t>::min() && *c <= std::numeric_limits<std::int32_t>::max()) {
        row.wh_class = static_cast<std::int32_t>(*c);
      }
    }
    if (fields.size() > 3) row.effect = std::string(fields[3]);
    if (fields.size() > 4) {
      for (std::string_view code : split_view(fields[4], ',')) {
        // Doubled or trailing commas add no blank codes.
        if (!code.empty()) row.statics.emplace_back(code);
      }
    }
    out.insert_or_assign(row.id, std::move(row));
  }
  return out;
}

}  // namespace kestrin::domain
