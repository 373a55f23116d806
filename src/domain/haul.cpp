/*
 * Turns cached market histories into averages and decides whether one item bought at a hub pays to
 * haul and sell. A cache key is matched to its region and type first, and only then is the body
 * parsed and averaged. The haul check picks the better way to sell, takes off the purchase and
 * courier cost, and sizes the load last. Refusals come back as an empty optional, so callers get
 * no reason for them.
 */
#include "domain/haul.hpp"
#include "domain/json_read.hpp"
#include "domain/wording.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kestrin::domain {
namespace {

constexpr std::int64_t THE_FORGE = 10000002;

// std::from_chars takes no leading plus, so it is dropped first. The digit check then refuses
// blanks and empty input, and a number too big for 64 bits gives nothing.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// A missing or non-numeric field reads as 0, so in an average that day adds nothing but still
// counts in the divisor.
double number_field(const nlohmann::json& e, const char* name) {
  if (!e.is_object()) return 0.0;
  auto it = e.find(name);
  return it != e.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

std::string no_haul_history_text(std::string_view hub, const FlipScanOutcome& flip) {
  std::string text = "No " + std::string(hub) + " market history cached yet.";
  if (!flip.ran) return text + " Run the Flip finder scan first.";
  if (!flip.error.empty()) return with_full_stop(text + " The last Flip finder scan failed: " + flip.error);
  if (flip.candidate_count == 0 && flip.deal_count == 0) {
    return text + " The last Flip finder scan found no item worth a history among the " +
           std::to_string(flip.type_count) + " items listed at " + std::string(hub) + ".";
  }
  text += " The last Flip finder scan read the histories of " + std::to_string(flip.candidate_count) +
          " candidates, and none sells 5 a day at a price.";
  for (const auto& note : flip.notes) text += " " + with_full_stop(note);
  return text;
}

// A load of 1,000 m3 and a cap of 1,000,000 make a unit of 10 m3 worth 50,000 take max(0.01, 0.05)
// = 0.05 of a load. A limit of 0 or less drops out of the comparison instead of dividing by zero.
double courier_cost_per_unit(const CourierTerms& terms, double volume_m3, double unit_value) {
  const double volume_share = terms.load_m3 > 0 ? volume_m3 / terms.load_m3 : 0.0;
  const double collateral_share = terms.collateral_cap > 0 ? unit_value / terms.collateral_cap : 0.0;
  const double share = std::isnan(collateral_share) ? volume_share : std::max(volume_share, collateral_share);
  return share * static_cast<double>(std::max(terms.jumps, 0)) * terms.per_jump;
}

std::optional<HaulRow> evaluate_haul(const HaulCandidate& c, double broker_pct, double sales_tax_pct,
                                     const CourierTerms& terms, double share, double min_roi) {
  if (c.buy_price <= 0 || c.avg_volume <= 0 || c.available <= 0) return std::nullopt;
  const double t = 1.0 - sales_tax_pct / 100.0;
  const double b = broker_pct / 100.0;
  const double instant_net = t * c.best_bid;
  double price = c.best_bid;
  double net = instant_net;
  bool listed = false;
  if (c.lowest_ask > 0) {
    double list_price = std::max(c.lowest_ask - 0.01, 0.01);
    // A recent average below the undercut ask caps the price, so one high ask can't inflate the
    // profit.
    if (c.avg_price > 0 && c.avg_price < list_price) list_price = c.avg_price;
    const double list_net = (t - b) * list_price;
    // Only a listing pays the broker. With 4% tax, 1% broker and an ask of 110, listing nets 0.95
    // * 109.99 = 104.49: a bid of 100 nets 96 and loses, one of 109 nets 104.64 and wins. A tie
    // goes to the bid.
    if (!(c.best_bid > 0 && instant_net >= list_net)) {
      price = list_price;
      net = list_net;
      listed = true;
    }
  } else if (c.best_bid <= 0) {
    return std::nullopt;
  }
  const double courier = courier_cost_per_unit(terms, c.volume_m3, c.buy_price);
  const double cost = c.buy_price + courier;
  if (!(cost > 0)) return std::nullopt;
  const double profit_per_unit = net - cost;
  // Written as a negated comparison so that a NaN profit is refused too.
  if (!(profit_per_unit > 0) || profit_per_unit / cost < min_roi) return std::nullopt;
  const double wanted = c.avg_volume * share;
  const double units = std::isnan(wanted) ? std::floor(c.available) : std::floor(std::min(c.available, wanted));
  if (!(units >= 1)) return std::nullopt;
  HaulRow row;
  row.name = c.name;
  row.type_id = c.type_id;
  row.buy_price = c.buy_price;
  row.sell_price = price;
  row.courier_per_unit = courier;
  row.profit_per_unit = profit_per_unit;
  row.units = units;
  row.profit = units * profit_per_unit;
  row.roi = profit_per_unit / cost;
  row.volume_m3 = units * c.volume_m3;
  row.listed = listed;
  return row;
}

std::string history_key_prefix(std::int64_t region_id) {
  return region_id == THE_FORGE ? std::string("history:") : fmt::format("history:{}:", region_id);
}

std::optional<std::int64_t> history_key_type(std::int64_t region_id, std::string_view key) {
  const std::string prefix = history_key_prefix(region_id);
  if (!key.starts_with(prefix)) return std::nullopt;
  std::string_view rest = key.substr(prefix.size());
  // The Forge's prefix also starts every other region's keys: "history:10000043:34" leaves
  // "10000043:34", and the colon gives it away.
  if (region_id == THE_FORGE && rest.find(':') != std::string_view::npos) return std::nullopt;
  return parse_signed(rest);
}

std::optional<HistoryAverage> history_average_of(std::int64_t region_id, std::string_view key, std::string_view body) {
  auto type_id = history_key_type(region_id, key);
  if (!type_id) return std::nullopt;
  // A body that yields no value becomes null, which the array check below turns away.
  auto days = parse_json_value(body).value_or(nullptr);
  if (!days.is_array() || days.empty()) return std::nullopt;
  // Days are read from the end of the array, so the newest must come last. A shorter history is
  // divided by its own length, not by 30.
  const std::size_t taken = std::min<std::size_t>(days.size(), 30);
  double volume = 0.0, price = 0.0;
  for (std::size_t i = days.size() - taken; i < days.size(); ++i) {
    volume += number_field(days[i], "volume");
    price += number_field(days[i], "average");
  }
  return HistoryAverage{*type_id, volume / static_cast<double>(taken), price / static_cast<double>(taken)};
}

}  // namespace kestrin::domain
