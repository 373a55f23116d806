/*
 * Each step files the current item's key, rebuilds the mode's list and puts up the first item not
 * yet handled. ticket_next files the key under done and ticket_skip under skipped, each per mode,
 * and both hand over to advance, which calls the loader afresh and filters by those keys. Progress
 * within a list lives in the keys alone, so a loader has to give an item the same key each time.
 */
#include "domain/trade_ticket.hpp"

#include "domain/wording.hpp"

#include <fmt/format.h>

#include <cmath>

namespace kestrin::domain {
namespace {

// The clipboard form of a price: 1234.5 gives "1234.50", without the commas that ticket_price_text
// puts in messages.
std::string plain_price(double price) { return fmt::format("{:.2f}", price); }

// Expects the old item's key to be filed already, or the same item comes up again. A mode without
// a loader counts as an empty list.
TicketView advance(TicketQueue& q, TicketEffects& effects) {
  const std::string title = ticket_mode_title(q.mode);
  std::set<std::string> excluded;
  if (auto it = q.skipped.find(q.mode); it != q.skipped.end()) excluded = it->second;
  if (auto it = q.done.find(q.mode); it != q.done.end()) excluded.insert(it->second.begin(), it->second.end());

  std::vector<TicketItem> list;
  if (auto it = q.loaders.find(q.mode); it != q.loaders.end() && it->second) {
    auto loaded = it->second();
    if (!loaded) {
      // With no current item, pressing Next to retry marks nothing as done; an item marked just
      // before the failed load stays marked.
      q.current.reset();
      q.left = 0;
      // An error text that is a sentence of its own keeps its one full stop.
      q.message = fmt::format("Couldn't load {}: {} Press Next to retry.", title, with_full_stop(loaded.error()));
      return ticket_view(q);
    }
    list = std::move(*loaded);
  }
  std::vector<TicketItem> remaining;
  for (auto& item : list)
    if (!excluded.contains(item.key)) remaining.push_back(std::move(item));
  // Includes the item about to be shown: with five items loaded and two of them excluded, left is
  // 3.
  q.left = remaining.size();
  if (remaining.empty()) {
    q.current.reset();
    q.message = fmt::format("Nothing left to do in {}.", title);
    return ticket_view(q);
  }
  q.current = std::move(remaining.front());
  const TicketItem& item = *q.current;
  const OpenWindowResult opened = effects.open_market_details(item.pilot, item.type_id);
  bool copied = false;
  if (item.price) copied = effects.copy_to_clipboard(plain_price(*item.price));
  std::vector<std::string> parts;
  if (opened.opened) parts.push_back(fmt::format("Opened in {}'s client", item.pilot));
  else if (!opened.message.empty()) parts.push_back(opened.message);
  else parts.push_back("Couldn't open it");
  if (copied) parts.push_back(fmt::format("price {} copied", ticket_price_text(*item.price)));
  q.message = join_sentences(parts);
  return ticket_view(q);
}

}  // namespace

TicketQueue new_ticket_queue(std::map<std::string, TicketLoader> loaders) {
  TicketQueue q;
  for (auto mode : TICKET_MODES) {
    q.skipped[std::string(mode)];
    q.done[std::string(mode)];
  }
  q.loaders = std::move(loaders);
  return q;
}

TicketView ticket_view(const TicketQueue& q) {
  return TicketView{q.current, q.mode, ticket_mode_title(q.mode), q.message, q.left};
}

TicketView ticket_next(TicketQueue& q, TicketEffects& effects) {
  if (q.current) {
    effects.save_flip_mark(q.mode, *q.current);
    q.done[q.mode].insert(q.current->key);
  }
  return advance(q, effects);
}

TicketView ticket_skip(TicketQueue& q, TicketEffects& effects) {
  if (q.current) q.skipped[q.mode].insert(q.current->key);
  return advance(q, effects);
}

// Goes round buy, sell, undercut. No loader runs until the next step, so left is 0 here even when
// the new mode has work, and the item dropped is neither done nor skipped.
TicketView cycle_ticket_mode(TicketQueue& q) {
  if (q.mode == "sell") q.mode = "undercut";
  else if (q.mode == "undercut") q.mode = "buy";
  else q.mode = "sell";
  q.current.reset();
  q.left = 0;
  q.message = fmt::format("{}: press Next for the first item.", ticket_mode_title(q.mode));
  return ticket_view(q);
}

TicketView ticket_copy_qty(TicketQueue& q, TicketEffects& effects) {
  if (!q.current) return ticket_view(q);
  if (q.current->quantity && *q.current->quantity != 0) {
    const std::int64_t qty = *q.current->quantity;
    q.message = fmt::format("Quantity {} copied: paste it with Ctrl+V.", group_digits(qty));
    effects.copy_to_clipboard(std::to_string(qty));
  } else {
    q.message = "Keep the order's quantity (nothing to copy).";
  }
  return ticket_view(q);
}

TicketView ticket_copy_price(TicketQueue& q, TicketEffects& effects) {
  if (q.current && q.current->price && *q.current->price != 0.0) {
    effects.copy_to_clipboard(plain_price(*q.current->price));
    q.message = fmt::format("Price {} copied again.", ticket_price_text(*q.current->price));
  }
  return ticket_view(q);
}

// Frees the current mode's skipped keys only; done ones stay excluded. The item on show and left
// don't change until the next step reloads the list.
TicketView ticket_reset_skipped(TicketQueue& q) {
  if (auto it = q.skipped.find(q.mode); it != q.skipped.end()) it->second.clear();
  q.message = "Skipped items will come round again.";
  return ticket_view(q);
}

std::string ticket_mode_title(std::string_view mode) {
  if (mode == "buy") return "Buy (Best flips)";
  if (mode == "sell") return "Sell (Ready to sell)";
  if (mode == "undercut") return "Re-price undercut orders";
  return std::string(mode);
}

std::string ticket_price_text(double price) {
  // Rounding to whole cents before splitting lets the carry reach the units: 0.999 becomes 100
  // cents and reads "1.00". -0.004 becomes 0 cents, and so loses its sign below.
  const double cents = std::round(std::fabs(price) * 100.0);
  const auto whole = static_cast<std::int64_t>(cents / 100.0);
  const auto rest = static_cast<std::int64_t>(cents - static_cast<double>(whole) * 100.0);
  return fmt::format("{}{}.{:02}", price < 0 && cents > 0 ? "-" : "", group_digits(whole), rest);
}

std::string group_digits(std::int64_t n) {
  // Work on the unsigned magnitude so the smallest value has a magnitude too.
  const bool negative = n < 0;
  std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string digits = std::to_string(mag);
  std::string out;
  const std::size_t len = digits.size();
  for (std::size_t i = 0; i < len; ++i) {
    // A comma goes in where the number of digits still to come is a multiple of three: for
    // 1234567, before i = 1 (6 left) and i = 4 (3 left).
    if (i > 0 && (len - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

}  // namespace kestrin::domain
