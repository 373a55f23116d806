/*
 * Checks the preview settings, from stored JSON to typed values and back, and the plain functions
 * that order, place, label and colour the preview tiles. Loading is lenient: a bad field takes its
 * default without failing the load, and older versions have some fields reset. The layout tests
 * pass in areas, sizes and gaps as numbers, so they need no windows or screen.
 */
#include "domain/previews.hpp"

#include <gtest/gtest.h>

namespace kestrin::domain {
namespace {

using json = nlohmann::json;

// Malformed JSON throws in json::parse before the settings code runs, so the texts passed here
// must be valid JSON even when their content is wrong.
PreviewSettings load(const char* text) { return settings_from_json(json::parse(text)); }

TEST(PreviewSettings, NoValueOrNotAnObjectGivesTheDefaults) {
  EXPECT_EQ(settings_from_json(std::nullopt), PreviewSettings{});
  EXPECT_EQ(load("[1,2]"), PreviewSettings{});
  EXPECT_EQ(load("\"strip\""), PreviewSettings{});
  EXPECT_EQ(load("{}"), PreviewSettings{});
}

// Numbers, and strings that hold one, are clamped to 160 to 640, with fractions cut off. What
// can't be read as a 32-bit number gives the default 300 instead of a clamped value: 1000 becomes
// 640, but 5000000000 becomes 300.
TEST(PreviewSettings, WidthRule) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {R"({"v":3,"width":"320"})", 320},
      {R"({"v":3,"width":" +320 "})", 320},
      {R"({"v":3,"width":100})", 160},
      {R"({"v":3,"width":1000})", 640},
      {R"({"v":3,"width":320.7})", 320},
      {R"({"v":3,"width":"wide"})", 300},
      {R"({"v":3,"width":true})", 300},
      {R"({"v":3,"width":null})", 300},
      {R"({"v":3,"width":5000000000})", 300},
      {R"({"v":3,"width":"-"})", 300},
      {R"({"v":3,"width":"99999999999999999999"})", 300},
      {R"({"v":3,"width":-5})", 160},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(load(text).width, want) << text;
}

// A missing version counts as old. Below version 3 active_client goes back to "stay", and below
// version 2 only_with_eve is cleared, so a version 2 file loses the first but keeps the second.
TEST(PreviewSettings, VersionMigrations) {
  EXPECT_EQ(load(R"({"v":3,"active_client":"last"})").active_client, "last");
  EXPECT_EQ(load(R"({"active_client":"last"})").active_client, "stay");
  EXPECT_EQ(load(R"({"v":2,"active_client":"hide"})").active_client, "stay");
  EXPECT_EQ(load(R"({"v":2.0,"active_client":"hide"})").active_client, "stay");  // a fraction is version 1
  EXPECT_FALSE(load(R"({"v":1,"only_with_eve":true})").only_with_eve);
  EXPECT_TRUE(load(R"({"v":3,"only_with_eve":true})").only_with_eve);
  EXPECT_TRUE(load(R"({"v":2,"only_with_eve":true})").only_with_eve);
  // The largest unsigned 64-bit number is a valid JSON integer but doesn't fit a signed one; it is
  // handled like an old version, not a new one.
  EXPECT_FALSE(load(R"({"v":18446744073709551615,"only_with_eve":true})").only_with_eve);
}

TEST(PreviewSettings, EachFieldFallsBackOnItsOwn) {
  auto s = load(R"({"v":3,"enabled":"no","strip_pos":[1,2,3],"pos":{"Ann":[1,2],"Bob":"x"},
                    "hidden":["a"],"keys":{"Ann":"Ctrl+1"},"order":["B","A"],"layout":"Free",
                    "strip_dir":"up","active_colour":"red","extra":1})");
  // The text "no" is not a boolean, so the default true stays.
  EXPECT_TRUE(s.enabled);
  EXPECT_FALSE(s.strip_pos);
  // One bad entry drops the whole map: Ann's valid point goes because Bob's is a string.
  EXPECT_TRUE(s.pos.empty());
  EXPECT_EQ(s.hidden, std::vector<std::string>{"a"});
  EXPECT_EQ(s.keys.at("Ann"), "Ctrl+1");
  EXPECT_EQ(s.order, (std::vector<std::string>{"B", "A"}));
  // Choices are matched with their case, so "Free" is unknown and gives "strip", while "free"
  // further down is accepted.
  EXPECT_EQ(s.layout, "strip");
  EXPECT_EQ(s.strip_dir, "down");
  EXPECT_EQ(s.active_colour, "lime");
  EXPECT_FALSE(load(R"({"v":3,"enabled":false})").enabled);
  auto p = load(R"({"v":3,"strip_pos":[-10,20],"pos":{"Ann":[5,6]},"layout":"free"})");
  EXPECT_EQ(p.strip_pos, (PreviewPoint{-10, 20}));
  EXPECT_EQ(p.pos.at("Ann"), (PreviewPoint{5, 6}));
  EXPECT_EQ(p.layout, "free");
  // Unlike the width, a coordinate with a fraction is refused, not cut off, and so is one beyond
  // the 32-bit range.
  EXPECT_FALSE(load(R"({"v":3,"strip_pos":[1.5,2]})").strip_pos);
  EXPECT_FALSE(load(R"({"v":3,"strip_pos":[1,3000000000]})").strip_pos);
}

TEST(PreviewSettings, StoredFormHasAllSixteenKeysAndRoundTrips) {
  auto s = load(R"({"v":1})");
  EXPECT_EQ(s.v, 3);
  // Fields are moved off their defaults so that one lost in the round trip shows up. "hide"
  // survives only because version 3 is written with it; an older version would turn it back into
  // "stay".
  PreviewSettings t;
  t.strip_pos = PreviewPoint{3, 4};
  t.pos["Ann"] = {1, 2};
  t.keys["Ann"] = "Ctrl+Alt+1";
  t.hidden = {"client 7"};
  t.order = {"Ann"};
  t.active_client = "hide";
  auto j = preview_settings_to_json(t);
  EXPECT_EQ(j.size(), 16u);
  // nlohmann::json keeps object keys sorted, which is why the text starts with active_client and
  // ends with width.
  EXPECT_TRUE(j.dump().starts_with(R"({"active_client":"hide","active_colour":"lime","enabled":true,)")) << j.dump();
  EXPECT_TRUE(j.dump().ends_with(R"("v":3,"width":300})")) << j.dump();
  EXPECT_EQ(settings_from_json(j), t);
  // An unset position is stored as null rather than left out, so the number of keys stays the
  // same.
  EXPECT_EQ(preview_settings_to_json(PreviewSettings{})["strip_pos"], json(nullptr));
}

TEST(PreviewSettings, ColourHex) {
  EXPECT_EQ(colour_hex("cyan"), "#00e5ff");
  EXPECT_EQ(colour_hex("gold"), "#ffc400");
  EXPECT_EQ(colour_hex("magenta"), "#ff3df2");
  EXPECT_EQ(colour_hex("white"), "#ffffff");
  EXPECT_EQ(colour_hex("lime"), "#a6ff00");
  // Names are matched with their case, and an unknown one gets the lime value.
  EXPECT_EQ(colour_hex("Cyan"), "#a6ff00");
}

TEST(PreviewOrder, ReorderAndMerge) {
  const std::vector<std::string> c = {"A", "B", "C", "D"};
  // The moved names share out the slots they already held: D and B held slots 1 and 3, so D takes
  // 1 and B takes 3 while A and C stay put. Unknown and repeated names are skipped.
  EXPECT_EQ(reorder_names(c, {"D", "B"}), (std::vector<std::string>{"A", "D", "C", "B"}));
  EXPECT_EQ(reorder_names(c, {"B", "X", "B", "A"}), (std::vector<std::string>{"B", "A", "C", "D"}));
  EXPECT_EQ(reorder_names(c, {}), c);
  // The saved order comes first, without names that are gone or repeated; B, which it lacks, is
  // added at the end.
  EXPECT_EQ(merge_preview_order({"C", "A", "X", "C"}, {"A", "B", "C"}), (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(merge_preview_order({}, {"A", "B"}), (std::vector<std::string>{"A", "B"}));
}

// Codes are Windows virtual keys: F1 is 0x70, so F5 is 0x74 and F24 is 0x87. Case, spaces and
// leading zeros don't matter, and of two keys the last wins. An empty part, as in "Ctrl+", is an
// unknown key, not a missing one.
TEST(PreviewKeys, ParseKeyCombo) {
  struct Case {
    const char* text;
    std::optional<KeyCombo> want;
    const char* error;
  } cases[] = {
      {"Ctrl+Alt+F5", KeyCombo{KEY_MOD_CONTROL | KEY_MOD_ALT, 0x74}, nullptr},
      {"ctrl + shift + 1", KeyCombo{KEY_MOD_CONTROL | KEY_MOD_SHIFT, 0x31}, nullptr},
      {"Control+F024", KeyCombo{KEY_MOD_CONTROL, 0x87}, nullptr},
      {"shift+a+b", KeyCombo{KEY_MOD_SHIFT, 0x42}, nullptr},
      {"F1", KeyCombo{0, 0x70}, nullptr},
      {"Ctrl+Alt", std::nullopt, "No key in Ctrl+Alt"},
      {"Ctrl+F25", std::nullopt, "Unknown key in Ctrl+F25: F25"},
      {"Ctrl+Win+A", std::nullopt, "Unknown key in Ctrl+Win+A: Win"},
      {"Ctrl+", std::nullopt, "Unknown key in Ctrl+: "},
      {"Ctrl+Esc", std::nullopt, "Unknown key in Ctrl+Esc: Esc"},
      {"Ctrl+F0", std::nullopt, "Unknown key in Ctrl+F0: F0"},
  };
  for (const auto& c : cases) {
    auto r = parse_key_combo(c.text);
    if (c.want) {
      // The message after << is built only on failure, so error() isn't called on a good result.
      // The ASSERT also leaves the test before *r could be read without a value.
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.want) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(PreviewLayout, SizesAndClamp) {
  const std::pair<std::int32_t, std::int32_t> clamps[] = {{100, 160}, {160, 160}, {161, 161}, {640, 640}, {900, 640}};
  for (auto [in, out] : clamps) EXPECT_EQ(clamp_preview_width(in), out) << in;
  // The height is more than the scaled width: 320 at 16:9 would give 180, but 201 is expected. A
  // source of 0 x 0 is treated as 16:9.
  EXPECT_EQ(preview_size(320, 1920, 1080), (PreviewSize{320, 201}));
  EXPECT_EQ(preview_size(160, 16, 9), (PreviewSize{160, 111}));
  EXPECT_EQ(preview_size(160, 0, 0), (PreviewSize{160, 111}));
  EXPECT_EQ(preview_size(326, 1280, 1024), (PreviewSize{326, 280}));
}

// Rectangles are left, top, right, bottom. The search starts top right, at x = 1000 - 300 - 8 =
// 692, and goes down. After three tiles the next would end at 632 + 200 = 832, below 800, so it
// moves left to 692 - 300 - 8 = 384.
TEST(PreviewLayout, FreeSpot) {
  const PreviewRect area{0, 0, 1000, 800};
  EXPECT_EQ(find_free_spot(area, 300, 200, {}, 8), (PreviewPoint{692, 8}));
  EXPECT_EQ(find_free_spot(area, 300, 200, {{692, 8, 992, 208}}, 8), (PreviewPoint{692, 216}));
  std::vector<PreviewRect> column = {{692, 8, 992, 208}, {692, 216, 992, 416}, {692, 424, 992, 624}};
  EXPECT_EQ(find_free_spot(area, 300, 200, column, 8), (PreviewPoint{384, 8}));
  // Touching edges don't overlap.
  EXPECT_EQ(find_free_spot(area, 300, 200, {{0, 0, 692, 800}}, 8), (PreviewPoint{692, 8}));
  // Too low for one tile: the top-right corner anyway.
  EXPECT_EQ(find_free_spot({0, 0, 1000, 100}, 300, 200, column, 8), (PreviewPoint{692, 8}));
}

TEST(PreviewLayout, SortKeysStripsAndGrids) {
  const std::map<std::string, std::size_t> order = {{"B", 0}, {"A", 1}};
  std::vector<PreviewSortKey> keys = {client_sort_key("", 5, order), client_sort_key("Z", 9, order),
                                      client_sort_key("A", 3, order), client_sort_key("B", 4, order),
                                      client_sort_key("Y", 1, order)};
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> names;
  for (const auto& k : keys) names.push_back(k.name);
  // Listed names come first by their rank, then unlisted ones, and a client without a name comes
  // last.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "A", "Y", "Z", ""}));

  // The active client moves to the end, is left out or keeps its place, depending on the mode; an
  // unknown mode works like "last". Hidden names are dropped in addition.
  EXPECT_EQ(strip_members({"A", "B", "C"}, "B", "last", {}), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_EQ(strip_members({"A", "B", "C"}, "B", "hide", {}), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(strip_members({"A", "B", "C"}, "B", "stay", {"C"}), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(strip_members({"A", "B", "C"}, "B", "hide", {"B"}), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(strip_members({"A", "B", "C"}, "B", "odd", {}), (std::vector<std::string>{"A", "C", "B"}));

  // The gap goes only between tiles: 320 + 2 = 322 for the second, and a total of 322 + 200 = 522.
  // The other side is that of the largest tile.
  EXPECT_EQ(strip_offsets({{320, 201}, {200, 130}}, "right", 2), (StripLayout{{{0, 0}, {322, 0}}, {522, 201}}));
  EXPECT_EQ(strip_offsets({{320, 201}, {200, 130}}, "down", 2), (StripLayout{{{0, 0}, {0, 203}}, {320, 333}}));
  EXPECT_EQ(strip_offsets({}, "down", 2), StripLayout{});

  // Columns are 320 + 8 = 328 apart. The third ends at 984, a fourth would pass 1000, so the next
  // tile starts a row at 8 + 201 + 8 = 217. An area narrower than a tile still gets one column.
  EXPECT_EQ(grid_positions(4, {0, 0, 1000, 800}, 320, 201, 8),
            (std::vector<PreviewPoint>{{8, 8}, {336, 8}, {664, 8}, {8, 217}}));
  EXPECT_EQ(grid_positions(2, {0, 0, 100, 800}, 320, 201, 8), (std::vector<PreviewPoint>{{8, 8}, {8, 217}}));
}

TEST(PreviewLabels, NamesAndSecurityColours) {
  EXPECT_EQ(preview_display_name(""), "Character select");
  EXPECT_EQ(client_label("", 42), "client 42");
  EXPECT_EQ(client_label("Ann", 42), "Ann");
  // The first two values sit on either side of a colour break: 0.45 already gets the top colour,
  // 0.44 doesn't. A small positive 0.04 shares the colour of zero and below, and no value has a
  // colour of its own.
  EXPECT_EQ(security_colour(0.45), "#49d19c");
  EXPECT_EQ(security_colour(0.44), "#f0a93a");
  EXPECT_EQ(security_colour(0.04), "#ef6157");
  EXPECT_EQ(security_colour(0.0), "#ef6157");
  EXPECT_EQ(security_colour(-0.3), "#ef6157");
  EXPECT_EQ(security_colour(std::nullopt), "#dbe5ee");
}

}  // namespace
}  // namespace kestrin::domain
