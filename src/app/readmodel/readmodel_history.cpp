#include "app/readmodel/readmodel_history.hpp"

#include <simdjson.h>

#include <algorithm>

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

// The body through simdjson (the histories run to hundreds of days); the general reader decides
// any body simdjson can't read.
std::optional<domain::HistoryAverage> fast_average(std::int64_t region_id, std::string_view key,
                                                   std::string_view body) {
  auto type_id = domain::history_key_type(region_id, key);
  if (!type_id) return std::nullopt;
  thread_local simdjson::dom::parser parser;
  simdjson::padded_string padded(body);
  simdjson::dom::element doc;
  if (parser.parse(padded).get(doc) != simdjson::SUCCESS) return domain::history_average_of(region_id, key, body);
  simdjson::dom::array days;
  if (doc.get_array().get(days) != simdjson::SUCCESS) return std::nullopt;
  const std::size_t count = days.size();
  if (count == 0) return std::nullopt;
  const std::size_t taken = std::min<std::size_t>(count, 30);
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
  return domain::HistoryAverage{*type_id, volume / static_cast<double>(taken), price / static_cast<double>(taken)};
}

}  // namespace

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
        auto body = row.text(1);
        if (!key || !body) return {};
        if (auto avg = fast_average(hub.region_id, *key, *body)) out.push_back(*avg);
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
