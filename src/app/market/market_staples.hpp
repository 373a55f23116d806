#pragma once
// The staples list worked out now: every staple's hub book, sell speed, the pilots' buy orders
// and the user's trading put through staple_advice, and the notifier's "Staple due" notices.
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "domain/staples.hpp"

namespace kestrin::app {

inline constexpr std::string_view STAPLES_PREF = "staples";
inline constexpr std::string_view STAPLES_NO_ESI = "Couldn't reach ESI for staple prices.";
inline constexpr std::string_view STAPLE_JUST_PLACED = "Buy order just placed (waiting for CCP's order list).";
inline constexpr std::string_view STAPLE_ORDERS_UNREAD =
    "Whether a buy order is up isn't known: not every pilot's orders could be read.";
inline constexpr double STAPLE_TRADE_DAYS_SECS = 2'592'000.0;

// "YYYY-MM-DD" of 30 days before now: the start of the trading the staples look at.
std::string staple_trade_since();

// The advice for every staple, due first; the error text when trading or ESI can't be read.
// A staple whose book or history couldn't be read, or that would be due while some pilot's
// buy orders couldn't be read, gets no advice (domain::STAPLE_UNKNOWN) and says why; into
// `unread` go the pilots whose orders couldn't be read ("{pilot}: {why}").
std::expected<std::vector<domain::StapleRow>, std::string> staples_status(std::vector<std::string>* unread = nullptr);

// Key "staple:{type}" -> (title, text) for every due staple; none when the list can't be made.
std::map<std::string, std::pair<std::string, std::string>> staple_due_notices();

}  // namespace kestrin::app
