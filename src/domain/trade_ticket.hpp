#pragma once
// The trade ticket queue: walks buy, sell and re-price chores one item at a time, knowing its
// lists only through one loader per mode and the outside world only through an effects table.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::domain {

// The mode keys in switching order.
inline constexpr std::string_view TICKET_MODES[] = {"buy", "sell", "undercut"};

// One unit of work.
struct TicketItem {
  std::optional<double> price;
  std::optional<std::int64_t> quantity;
  std::string key;
  std::string name;
  std::string pilot;
  std::string note;
  std::uint64_t type_id = 0;
  bool operator==(const TicketItem&) const = default;
};

// Builds a mode's complete list, in working order, or gives an error text.
using TicketLoader = std::function<std::expected<std::vector<TicketItem>, std::string>()>;

struct OpenWindowResult {
  std::string message;
  bool opened = false;
  bool needs_access = false;
};

// What the queue does to the outside world; the app implements it.
class TicketEffects {
 public:
  virtual ~TicketEffects() = default;
  virtual OpenWindowResult open_market_details(const std::string& pilot, std::uint64_t type_id) = 0;
  virtual bool copy_to_clipboard(const std::string& text) = 0;
  virtual void save_flip_mark(const std::string& mode, const TicketItem& item) = 0;
};

struct TicketQueue {
  std::optional<TicketItem> current;
  std::string mode = "buy";
  std::string message = "Press Next to start.";
  std::map<std::string, std::set<std::string>> skipped;
  std::map<std::string, std::set<std::string>> done;
  std::map<std::string, TicketLoader> loaders;
  std::uint64_t left = 0;
};

struct TicketView {
  std::optional<TicketItem> item;
  std::string mode;
  std::string title;
  std::string message;
  std::uint64_t left = 0;
};

TicketQueue new_ticket_queue(std::map<std::string, TicketLoader> loaders);
TicketView ticket_view(const TicketQueue& q);
TicketView ticket_next(TicketQueue& q, TicketEffects& effects);
TicketView ticket_skip(TicketQueue& q, TicketEffects& effects);
TicketView cycle_ticket_mode(TicketQueue& q);
TicketView ticket_copy_qty(TicketQueue& q, TicketEffects& effects);
TicketView ticket_copy_price(TicketQueue& q, TicketEffects& effects);
TicketView ticket_reset_skipped(TicketQueue& q);

std::string ticket_mode_title(std::string_view mode);
// Rounded to cents, grouped: 1234.5 gives "1,234.50".
std::string ticket_price_text(double price);
// 1234567 gives "1,234,567".
std::string group_digits(std::int64_t n);

}  // namespace kestrin::domain
