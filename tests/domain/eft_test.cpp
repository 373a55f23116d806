// EFT fit text: the paste reader's header, body and item rules, and the writer of saved
// in-game fittings (slot order, bays, the charge chosen from cargo).
#include <gtest/gtest.h>

#include "domain/eft.hpp"

namespace kestrin::domain {
namespace {

using nlohmann::json;

// Blank lines before the header are skipped, and the name starts after the first comma, so "My,
// Fit" keeps its own. A text of blanks alone gets a different message from one that lacks the
// brackets.
TEST(ParseEft, HeaderRulesAndErrors) {
  struct Case {
    std::string text;
    std::string ship, name;  // empty ship: an error is expected
    std::string error;
  };
  const Case cases[] = {
      {"\n\n  [Rifter, My Rifter]\r\nDamage Control II\r\n", "Rifter", "My Rifter", ""},
      {"[Rifter]", "Rifter", "", ""},
      {"[Rifter, My, Fit]", "Rifter", "My, Fit", ""},
      {"\xE3\x80\x80[ Rifter ,\tFit\xC2\xA0]\xE3\x80\x80", "Rifter", "Fit", ""},  // Unicode blanks trimmed
      {"[ , x]", "", "", "The first line has no ship name."},
      {"[]", "", "", "The first line has no ship name."},
      {"Rifter", "", "", "A fit starts with a line like [Rifter, My Rifter]."},
      {"[Rifter", "", "", "A fit starts with a line like [Rifter, My Rifter]."},
      {"", "", "", "Paste a fit: it starts with [Ship, Name]."},
      {" \t\r\n \n", "", "", "Paste a fit: it starts with [Ship, Name]."},
  };
  for (const auto& c : cases) {
    auto fit = parse_eft(c.text);
    // An empty ship selects the error branch, where the name column isn't used. The ASSERTs come
    // first because a result holds either a fit or an error, and reading the other one isn't
    // valid.
    if (c.ship.empty()) {
      ASSERT_FALSE(fit.has_value()) << c.text;
      EXPECT_EQ(fit.error(), c.error) << c.text;
    } else {
      // The streamed fit.error() is evaluated only if the assertion fails, which is when there is
      // an error to read.
      ASSERT_TRUE(fit.has_value()) << c.text << ": " << fit.error();
      EXPECT_EQ(fit->ship, c.ship);
      EXPECT_EQ(fit->name, c.name);
    }
  }
  // The first case again, now for its body: the header itself doesn't become a module, and the
  // carriage return is gone from the module's name.
  auto first = parse_eft("\n\n  [Rifter, My Rifter]\r\nDamage Control II\r\n");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->modules, (std::vector<EftModule>{{"Damage Control II", std::nullopt, false}}));
  EXPECT_TRUE(first->items.empty());
}

TEST(ParseEft, BodyLinesBecomeModulesOrItems) {
  auto fit = parse_eft(
      "[Rifter, Body]\n"
      "[Empty High slot]\n"
      "125mm Gatling AutoCannon II, EMP S /offline\n"
      "Light Missile Launcher II,\n"
      "Damage Control II/offline\n"
      "\n"
      "Warrior II x5\n"
      "Warrior II x 5\n"
      "Warrior II x+5\n"
      "Warrior II x-5\n"
      "Hobgoblin II x5 /offline\n"
      "Warrior II x\n"
      "Warrior II x5b\n"
      "Hobgoblin II x9223372036854775808\n"
      "[Slasher, Other]\n"
      "Afterburner I\n");
  ASSERT_TRUE(fit.has_value());
  // The fields are name, charge and offline mark. The mark is taken off with or without a blank
  // before it, and a comma with nothing after it means no charge. A tail that isn't a whole number
  // stays in the name, and the line becomes a module.
  const std::vector<EftModule> modules = {
      {"125mm Gatling AutoCannon II", "EMP S", true},
      {"Light Missile Launcher II", std::nullopt, false},
      {"Damage Control II", std::nullopt, true},
      {"Warrior II x", std::nullopt, false},
      {"Warrior II x5b", std::nullopt, false},
      {"Hobgoblin II x9223372036854775808", std::nullopt, false},  // beyond 64 bits: not a count
  };
  // A line ending in x and a count is an item. Blanks and a sign before the digits are accepted,
  // an offline mark is dropped, and equal lines stay separate entries instead of being added up.
  const std::vector<EftItem> items = {
      {"Warrior II", 5}, {"Warrior II", 5}, {"Warrior II", 5}, {"Warrior II", -5}, {"Hobgoblin II", 5}};
  EXPECT_EQ(fit->modules, modules);
  EXPECT_EQ(fit->items, items);
}

// Tables with the names, groups and attributes the writer reads.
DogmaTables writer_tables() {
  // The numbers after each name are the type's group and category. Ids such as 999 and 1 are not
  // entered, so the tests can use them as types without a name.
  DogmaTablesBuilder b;
  b.type_info(587, "Rifter", 25, 6);
  b.type_info(2404, "Light Missile Launcher II", 509, 7);
  b.type_info(2048, "Damage Control II", 60, 7);
  b.type_info(8, "Medium Launcher", 510, 7);
  b.type_info(210, "Scourge Light Missile", 384, 8);
  b.type_info(211, "Nova Light Missile", 384, 8);
  b.type_info(212, "Bare Light Missile", 384, 8);
  b.type_info(2456, "Hobgoblin II", 100, 18);
  b.type_info(34, "Tritanium", 18, 4);
  // 384 is the group of the three missiles, so both launchers accept that group, and attribute
  // 128, the size, decides between them: 1 for launcher 2404 and for missiles 210 and 211, but 2
  // for launcher 8.
  for (std::int64_t launcher : {2404, 8}) b.type_attr(launcher, 604, 384);
  b.type_attr(2404, 128, 1);
  b.type_attr(8, 128, 2);
  b.type_attr(210, 128, 1);
  b.type_attr(211, 128, 1);
  b.type_attr(212, 117, 10);  // no size: fits any launcher of its group
  return std::move(b).build();
}

// A fitting in the saved JSON form, with the Rifter as its hull. Passing nullopt leaves the name
// key out altogether, which the writer shows as "[Rifter, ]".
json saved(json items, std::optional<std::string> name = "Saved") {
  json fit = {{"ship_type_id", 587}, {"items", std::move(items)}};
  if (name) fit["name"] = *name;
  return fit;
}

TEST(EsiFittingToEft, SlotOrderBaysAndCharges) {
  const DogmaTables t = writer_tables();
  // The entries are out of order on purpose: the text has the low slot first, then the high slots,
  // drones and cargo, with a blank line between the blocks. Entries whose slot number, type name,
  // flag or type id can't be used are skipped without spoiling the rest, and the quantity -3 is
  // written as it stands.
  json items = json::array({
      {{"flag", "HiSlot10"}, {"type_id", 2048}, {"quantity", 1}},
      {{"flag", "HiSlot2"}, {"type_id", 2404}, {"quantity", 1}},
      {{"flag", "LoSlot0"}, {"type_id", 2048}, {"quantity", 1}},
      {{"flag", "HiSlot"}, {"type_id", 2048}},   // no slot number
      {{"flag", "HiSlotX"}, {"type_id", 2048}},  // not a number
      {{"flag", "HiSlot+3"}, {"type_id", 999}},  // no name: left out
      {{"flag", "DroneBay"}, {"type_id", 2456}, {"quantity", 5}},
      {{"flag", "Cargo"}, {"type_id", 210}, {"quantity", 100}},
      {{"flag", "Cargo"}, {"type_id", 211}, {"quantity", 100}},
      {{"flag", "Cargo"}, {"type_id", 34}, {"quantity", -3}},
      {{"flag", 7}, {"type_id", 34}},
      {{"flag", "Cargo"}, {"type_id", 1.5}},
  });
  // Slots in number order (2 before 10); of two equal stacks the later one loads; both stay in cargo.
  EXPECT_EQ(esi_fitting_to_eft(t, saved(items)),
            "[Rifter, Saved]\n\n"
            "Damage Control II\n\n"
            "Light Missile Launcher II, Nova Light Missile\n"
            "Damage Control II\n\n"
            "Hobgoblin II x5\n\n"
            "Scourge Light Missile x100\n"
            "Nova Light Missile x100\n"
            "Tritanium x-3");
}

TEST(EsiFittingToEft, ChargeSizeMustAgree) {
  const DogmaTables t = writer_tables();
  // Puts the size-2 launcher in a high slot, adds the given cargo and returns the text, so the
  // cases differ in their cargo alone. The launcher has no quantity and is still written.
  auto eft = [&](json cargo) {
    json items = json::array({{{"flag", "HiSlot0"}, {"type_id", 8}}});
    for (auto& c : cargo) items.push_back(c);
    return esi_fitting_to_eft(t, saved(items, std::nullopt));
  };
  // A size-2 launcher takes no size-1 missile, but a missile without a size attribute.
  EXPECT_EQ(eft(json::array({{{"flag", "Cargo"}, {"type_id", 210}, {"quantity", 50}}})),
            "[Rifter, ]\n\nMedium Launcher\n\nScourge Light Missile x50");
  // The single missile without a size is loaded ahead of the stack of 50, because a charge has to
  // fit before its amount can matter. Both still appear in the cargo block.
  EXPECT_EQ(eft(json::array({{{"flag", "Cargo"}, {"type_id", 210}, {"quantity", 50}},
                             {{"flag", "Cargo"}, {"type_id", 212}, {"quantity", 1}}})),
            "[Rifter, ]\n\nMedium Launcher, Bare Light Missile\n\nScourge Light Missile x50\nBare Light Missile x1");
}

// The result is nullopt, not an empty text, for a ship id without a name, an id stored as a
// floating-point number, a missing items list and a value that isn't an object.
TEST(EsiFittingToEft, NothingWithoutShipNameOrItems) {
  const DogmaTables t = writer_tables();
  EXPECT_EQ(esi_fitting_to_eft(t, json{{"ship_type_id", 1}, {"items", json::array()}}), std::nullopt);
  EXPECT_EQ(esi_fitting_to_eft(t, json{{"ship_type_id", 587.0}, {"items", json::array()}}), std::nullopt);
  EXPECT_EQ(esi_fitting_to_eft(t, json{{"ship_type_id", 587}}), std::nullopt);
  EXPECT_EQ(esi_fitting_to_eft(t, json::array()), std::nullopt);
  // Cargo alone is enough for a fit, and the blocks without entries leave no extra blank lines.
  EXPECT_EQ(esi_fitting_to_eft(t, saved(json::array({{{"flag", "Cargo"}, {"type_id", 34}, {"quantity", 2}}}))),
            "[Rifter, Saved]\n\nTritanium x2");
}

}  // namespace
}  // namespace kestrin::domain
