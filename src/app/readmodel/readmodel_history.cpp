#include "app/readmodel/readmodel_history.hpp"

#include <simdjson.h>

#include <algorithm>

#include "core/simdjson_parser.hpp"
#include "domain/text.hpp"

namespace kestrin::app {
namespace {

double number_or_zero(const simdjson::dom::element& v) {
  double d = 0.0;
  if (v.is_double()) return v.get_double().get(d) == simdjson::SUCCESS ? d : 0.0;
  std::int64_t i = 0;
  if (v.is_int64()) return v.get_int64().get(i) == simdjson::SUCCESS ? static_cast<double>(i) : 0.0;
  std::uint64_t u = 0;
  if (v.is_uint64()) return v.get_uint64().get(u) == simdjson::SUCCESS ? static_cast<double>(u) : 0.0;
  return 0.0;
}

// The average over the elements of one array text, read by simdjson; nothing when the text
// doesn't parse or is no array (`parsed` says which), or holds no element.
std::optional<domain::HistoryAverage> average_of_array(std::int64_t type_id, std::string_view text, bool& parsed) {
  core::SimdjsonParserLease lease;
  simdjson::dom::parser& parser = lease.parser();
  simdjson::padded_string padded(text);
  simdjson::dom::element doc;
  parsed = parser.parse(padded).get(doc) == simdjson::SUCCESS;
  if (!parsed) return std::nullopt;
  simdjson::dom::array days;
  if (doc.get_array().get(days) != simdjson::SUCCESS) return std::nullopt;
  const std::size_t count = days.size();
  if (count == 0) return std::nullopt;
  const std::size_t taken = std::min<std::size_t>(count, HISTORY_DAYS_AVERAGED);
  double volume = 0.0, price = 0.0;
  std::size_t index = 0;
  for (simdjson::dom::element day : days) {
    if (index++ < count - taken) continue;
    simdjson::dom::object object;
    if (day.get_object().get(object) != simdjson::SUCCESS) continue;
    double v = 0.0, p = 0.0;
    // Every member in turn, so a repeated name counts with its last value.
    for (auto field : object) {
      if (field.key == "volume") v = number_or_zero(field.value);
      else if (field.key == "average") p = number_or_zero(field.value);
    }
    volume += v;
    price += p;
  }
  return domain::HistoryAverage{type_id, volume / static_cast<double>(taken), price / static_cast<double>(taken)};
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::size_t> array_tail_start(std::string_view text, std::size_t count) {
  std::size_t first = 0, last = text.size();
  while (first < last && is_blank(text[first])) ++first;
  while (last > first && is_blank(text[last - 1])) --last;
  if (last - first < 2 || text[first] != '[' || text[last - 1] != ']') return std::nullopt;
  std::size_t depth = 0, commas = 0;
  for (std::size_t i = last - 1; i-- > first + 1;) {
    const char c = text[i];
    if (c == '"') {
      // Back to the quote that opens the string: one not escaped by an odd run of backslashes.
      std::size_t j = i;
      while (true) {
        if (j == first) return std::nullopt;
        j = text.rfind('"', j - 1);
        if (j == std::string_view::npos || j <= first) return std::nullopt;
        std::size_t slashes = 0;
        while (j - slashes > first && text[j - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 0) break;
      }
      i = j;
    } else if (c == ']' || c == '}') {
      ++depth;
    } else if (c == '[' || c == '{') {
      if (depth == 0) return std::nullopt;  // an opening bracket the array never closed
      --depth;
    } else if (c == ',' && depth == 0) {
      if (++commas == count) return i + 1;
    }
  }
  return depth == 0 ? std::optional<std::size_t>(first + 1) : std::nullopt;
}

std::optional<domain::HistoryAverage> fast_history_average(std::int64_t region_id, std::string_view key,
                                                           std::string_view body) {
  auto type_id = domain::history_key_type(region_id, key);
  if (!type_id) return std::nullopt;
  bool parsed = false;
  // The newest days only: the text after the 30th top-level comma from the end.
  if (auto start = array_tail_start(body, HISTORY_DAYS_AVERAGED); start && domain::is_valid_utf8(body.substr(*start))) {
    std::string tail;
    tail.reserve(body.size() - *start + 1);
    tail += '[';
    tail.append(body.substr(*start));
    auto avg = average_of_array(*type_id, tail, parsed);
    if (parsed) return avg;
  }
  // A column that is no UTF-8 text counts as unreadable, as the column reader has it.
  if (!domain::is_valid_utf8(body)) return std::nullopt;
  auto avg = average_of_array(*type_id, body, parsed);
  // The general reader decides any body simdjson can't read.
  if (!parsed) return domain::history_average_of(region_id, key, body);
  return avg;
}

std::vector<domain::HistoryAverage> cached_history_averages(const core::StaticCache& cache,
                                                            const domain::TradeHub& hub) {
  std::vector<domain::HistoryAverage> out;
  auto db = core::open_cache_connection(cache.path);
  if (!db) return out;
  const std::string prefix = domain::history_key_prefix(hub.region_id);
  auto r = db->each(
      "SELECT key, body FROM ttl WHERE key LIKE ?1 || '%'",
      [&](const core::Row& row) -> core::DbResult<void> {
        auto key = row.text(0);
        auto body = row.raw_text(1);
        if (!key || !body) return {};
        if (auto avg = fast_history_average(hub.region_id, *key, *body)) out.push_back(*avg);
        return {};
      },
      prefix);
  if (!r) return {};
  return out;
}

std::vector<domain::HistoryAverage> cached_history_averages(const domain::TradeHub& hub) {
  return cached_history_averages(core::open_static_cache(), hub);
}

}  // namespace kestrin::app
