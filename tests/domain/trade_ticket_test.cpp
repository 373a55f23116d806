/*
 * Drives the ticket queue through its buttons: Next, Skip, Reset, mode switch and the two copy
 * actions. Loaders supply the items, and a fake set of effects records which windows were opened,
 * texts copied and marks saved. Next finishes the item on show before moving on, while Skip only
 * puts it aside, so the order of calls decides what is marked. Most checks read the returned view,
 * whose message tells the user what happened, and then compare the recorded effects with it.
 */
#include <gtest/gtest.h>

#include "domain/trade_ticket.hpp"

namespace kestrin::domain {
namespace {

// Stands in for the game client, the clipboard and the store of marks. Tests set the two results
// before a call and read the lists after it.
struct FakeEffects : TicketEffects {
  std::vector<std::pair<std::string, std::uint64_t>> opens;
  std::vector<std::string> copies;
  std::vector<std::pair<std::string, std::string>> marks;
  // By default the window opens and there is no message to show.
  OpenWindowResult open_result{"", true, false};
  bool copy_ok = true;
  OpenWindowResult open_market_details(const std::string& pilot, std::uint64_t type_id) override {
    opens.emplace_back(pilot, type_id);
    return open_result;
  }
  bool copy_to_clipboard(const std::string& text) override {
    // Recorded even when the copy is set to fail, so a test can tell a failed attempt from none at
    // all.
    copies.push_back(text);
    return copy_ok;
  }
  void save_flip_mark(const std::string& mode, const TicketItem& item) override { marks.emplace_back(mode, item.key); }
};

// The key doubles as the name. Leaving out the quantity gives an item with none, while the price
// must be emptied explicitly.
TicketItem item(std::string key, std::optional<double> price = 1234.5, std::optional<std::int64_t> qty = {}) {
  TicketItem i;
  i.key = key;
  i.name = key;
  i.pilot = "Alice";
  i.price = price;
  i.quantity = qty;
  i.type_id = 34;
  return i;
}

// The items are captured by value, because the loader outlives this call. It returns the full list
// each time, so it's up to the queue to leave out finished and skipped items.
TicketLoader fixed(std::vector<TicketItem> items) {
  return [items] { return std::expected<std::vector<TicketItem>, std::string>(items); };
}

// Presses one button the given number of times and notes the key on show after each, with "-" for
// an empty ticket.
std::vector<std::string> keys_walked(TicketQueue& q, FakeEffects& fx, int presses, bool skip) {
  std::vector<std::string> seen;
  for (int n = 0; n < presses; ++n) {
    auto v = skip ? ticket_skip(q, fx) : ticket_next(q, fx);
    seen.push_back(v.item ? v.item->key : "-");
  }
  return seen;
}

TEST(TradeTicket, NextWalksTheListAndMarksOnlyWorkedItems) {
  auto q = new_ticket_queue({{"buy", fixed({item("a"), item("b")})}});
  FakeEffects fx;
  auto v = ticket_next(q, fx);
  EXPECT_TRUE(fx.marks.empty());  // the first Next saves no mark
  ASSERT_TRUE(v.item);
  EXPECT_EQ(v.item->key, "a");
  // The item on show is counted among those left.
  EXPECT_EQ(v.left, 2u);
  EXPECT_EQ(v.message, "Opened in Alice's client. price 1,234.50 copied.");
  // The clipboard gets the plain number without a thousands separator, while the message shows it
  // grouped.
  EXPECT_EQ(fx.copies, std::vector<std::string>{"1234.50"});
  EXPECT_EQ(fx.opens.front(), (std::pair<std::string, std::uint64_t>{"Alice", 34}));

  EXPECT_EQ(ticket_next(q, fx).item->key, "b");
  // This press marks b and then finds nothing more, so the last item is saved too.
  v = ticket_next(q, fx);
  EXPECT_FALSE(v.item);
  EXPECT_EQ(v.left, 0u);
  EXPECT_EQ(v.message, "Nothing left to do in Buy (Best flips).");
  EXPECT_EQ(fx.marks, (std::vector<std::pair<std::string, std::string>>{{"buy", "a"}, {"buy", "b"}}));
  // Done items never come back, even though the list still offers them; not even after a reset.
  ticket_reset_skipped(q);
  EXPECT_FALSE(ticket_next(q, fx).item);
}

TEST(TradeTicket, ResetBringsSkippedItemsBackInOrder) {
  auto q = new_ticket_queue({{"buy", fixed({item("a"), item("b"), item("c")})}});
  FakeEffects fx;
  // The first Skip has nothing to put aside and just shows a. The fourth puts c aside and leaves
  // the ticket empty.
  EXPECT_EQ(keys_walked(q, fx, 4, true), (std::vector<std::string>{"a", "b", "c", "-"}));
  EXPECT_EQ(q.message, "Nothing left to do in Buy (Best flips).");
  EXPECT_TRUE(fx.marks.empty());
  EXPECT_EQ(ticket_reset_skipped(q).message, "Skipped items will come round again.");
  // The second press finishes a and shows b, so a is now done for good.
  EXPECT_EQ(keys_walked(q, fx, 2, false), (std::vector<std::string>{"a", "b"}));
  // b was skipped after a was done: Skip then reset brings only the skipped ones back.
  ticket_skip(q, fx);  // skips b
  EXPECT_EQ(q.current->key, "c");
  ticket_reset_skipped(q);
  // The reset frees b, and a is done, so b is the first item that can come up.
  EXPECT_EQ(ticket_next(q, fx).item->key, "b");
}

TEST(TradeTicket, ModesCycleAndKeepTheirSets) {
  auto q = new_ticket_queue({{"buy", fixed({item("a"), item("b")})}});
  FakeEffects fx;
  // After these two presses a is done and b is on show, unfinished.
  ticket_next(q, fx);
  ticket_next(q, fx);
  // A copy, so the switches below can't change what they are compared with.
  const auto done = q.done;
  const char* titles[] = {"Sell (Ready to sell)", "Re-price undercut orders", "Buy (Best flips)"};
  for (auto* t : titles) {
    // Switching clears the item and the count without loading anything; the list is read at the
    // next press.
    auto v = cycle_ticket_mode(q);
    EXPECT_EQ(v.title, t);
    EXPECT_EQ(v.message, std::string(t) + ": press Next for the first item.");
    EXPECT_FALSE(v.item);
    EXPECT_EQ(v.left, 0u);
  }
  EXPECT_EQ(q.mode, "buy");
  EXPECT_EQ(q.done, done);
  // The one mark is for a. Leaving b on show while switching neither finishes it nor saves it.
  EXPECT_EQ(fx.marks.size(), 1u);  // mode switches save nothing
  // A mode without a loader is an empty list, not an error.
  cycle_ticket_mode(q);
  cycle_ticket_mode(q);
  EXPECT_EQ(ticket_next(q, fx).message, "Nothing left to do in Re-price undercut orders.");
  // An unknown mode is treated like the first one, so the next is "sell".
  q.mode = "odd";
  EXPECT_EQ(cycle_ticket_mode(q).mode, "sell");
}

TEST(TradeTicket, LoaderErrorClearsTheItemAndRetries) {
  int calls = 0;
  // The counter is captured by reference and only the first call fails, so the second press shows
  // that the loader is asked again after an error.
  auto q = new_ticket_queue(
      {{"buy", fixed({item("a")})}, {"sell", [&calls]() -> std::expected<std::vector<TicketItem>, std::string> {
                                       if (++calls == 1) return std::unexpected("ESI is down");
                                       return std::vector<TicketItem>{item("s")};
                                     }}});
  FakeEffects fx;
  ticket_next(q, fx);
  cycle_ticket_mode(q);
  ticket_next(q, fx);  // ESI fails
  EXPECT_FALSE(q.current);
  EXPECT_EQ(q.left, 0u);
  EXPECT_EQ(q.message, "Couldn't load Sell (Ready to sell): ESI is down. Press Next to retry.");
  // The one window is from the buy item; a failed load opens nothing.
  EXPECT_EQ(fx.opens.size(), 1u);
  EXPECT_EQ(ticket_next(q, fx).item->key, "s");
  // Item a was dropped by the mode switch and the failed press had no item to finish, so nothing
  // was marked.
  EXPECT_EQ(fx.marks.size(), 0u);

  // The error already ends in a full stop, and the message must not double it.
  auto sentence = new_ticket_queue({{"buy", []() -> std::expected<std::vector<TicketItem>, std::string> {
                                       return std::unexpected("No flip scan yet.");
                                     }}});
  EXPECT_EQ(ticket_next(sentence, fx).message,
            "Couldn't load Buy (Best flips): No flip scan yet. Press Next to retry.");
}

TEST(TradeTicket, OpenAndCopyOutcomesShapeTheMessage) {
  struct Case {
    OpenWindowResult open;
    bool copy_ok;
    std::optional<double> price;
    const char* message;
  };
  // The price part appears only if the copy worked, whether or not the window opened. An open
  // failure with no text of its own falls back to "Couldn't open it."
  const Case cases[] = {
      {{"", true, false}, true, 1234.5, "Opened in Alice's client. price 1,234.50 copied."},
      {{"", true, false}, false, 1234.5, "Opened in Alice's client."},
      {{"No client is logged in as Alice", false, false},
       true,
       0.07,
       "No client is logged in as Alice. price 0.07 copied."},
      {{"", false, false}, true, std::nullopt, "Couldn't open it."},
      // An open message that is a whole sentence keeps its one full stop.
      {{"Ann can open a market window after you grant it on EVE access.", false, true},
       true,
       12.0,
       "Ann can open a market window after you grant it on EVE access. price 12.00 copied."},
      {{"Ann can open a market window after you grant it on EVE access.", false, true},
       false,
       12.0,
       "Ann can open a market window after you grant it on EVE access."},
  };
  for (const auto& c : cases) {
    auto q = new_ticket_queue({{"buy", fixed({item("a", c.price)})}});
    FakeEffects fx;
    fx.open_result = c.open;
    fx.copy_ok = c.copy_ok;
    EXPECT_EQ(ticket_next(q, fx).message, c.message);
    // One attempt to copy is made whenever there is a price, even in the cases where it fails.
    EXPECT_EQ(fx.copies.size(), c.price ? 1u : 0u);
  }
}

TEST(TradeTicket, CopyQuantityAndPrice) {
  struct Case {
    std::optional<std::int64_t> qty;
    const char* message;
    const char* copied;
  };
  // A quantity of 0 is treated like none, so the clipboard is left alone.
  const Case cases[] = {
      {std::nullopt, "Keep the order's quantity (nothing to copy).", nullptr},
      {0, "Keep the order's quantity (nothing to copy).", nullptr},
      {1234, "Quantity 1,234 copied: paste it with Ctrl+V.", "1234"},
  };
  for (const auto& c : cases) {
    auto q = new_ticket_queue({{"buy", fixed({item("a", 1234567.5, c.qty)})}});
    FakeEffects fx;
    EXPECT_EQ(ticket_copy_qty(q, fx).message, "Press Next to start.");  // no item yet: nothing changes
    ticket_next(q, fx);
    // Next has just copied the price, which would otherwise be counted as copied by the quantity
    // button.
    fx.copies.clear();
    EXPECT_EQ(ticket_copy_qty(q, fx).message, c.message);
    EXPECT_EQ(fx.copies, c.copied ? std::vector<std::string>{c.copied} : std::vector<std::string>{});
    fx.copies.clear();
    fx.copy_ok = false;  // a failed copy is not reported
    EXPECT_EQ(ticket_copy_price(q, fx).message, "Price 1,234,567.50 copied again.");
    EXPECT_EQ(fx.copies, std::vector<std::string>{"1234567.50"});
  }
  // Without a price, Copy price changes nothing.
  auto q = new_ticket_queue({{"buy", fixed({item("a", std::nullopt)})}});
  FakeEffects fx;
  // Kept to show that the later press returns the very same message.
  const auto before = ticket_next(q, fx).message;
  EXPECT_EQ(before, "Opened in Alice's client.");
  EXPECT_EQ(ticket_copy_price(q, fx).message, before);
  EXPECT_TRUE(fx.copies.empty());
}

TEST(TradeTicket, NumberTexts) {
  // The smallest 64-bit value has no positive counterpart in its type, so grouping can't simply
  // negate it first.
  const std::pair<std::int64_t, const char*> groups[] = {{0, "0"},          {999, "999"},
                                                         {1000, "1,000"},   {1234567, "1,234,567"},
                                                         {-1234, "-1,234"}, {INT64_MIN, "-9,223,372,036,854,775,808"}};
  for (auto [n, text] : groups) EXPECT_EQ(group_digits(n), text) << n;
  // Rounding comes before grouping: 999.999 becomes 1000.00 and so gains a separator.
  const std::pair<double, const char*> prices[] = {
      {1234.5, "1,234.50"}, {0.07, "0.07"}, {999.999, "1,000.00"}, {-1234.5, "-1,234.50"}, {0.0, "0.00"}};
  for (auto [p, text] : prices) EXPECT_EQ(ticket_price_text(p), text) << p;
}

}  // namespace
}  // namespace kestrin::domain
