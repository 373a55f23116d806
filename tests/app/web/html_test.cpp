#include "app/web/html.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "domain/dates.hpp"

namespace kestrin::app {
namespace {

TEST(Fmt, HtmlEscape) {
  EXPECT_EQ(html_escape("a&lt;b\"c'd"), "a&amp;lt;b&quot;c'd");
  EXPECT_EQ(html_escape("<script>x & y</script>"), "&lt;script&gt;x &amp; y&lt;/script&gt;");
  EXPECT_EQ(html_escape(""), "");
  EXPECT_EQ(html_escape("Jita \xE2\x98\x85"), "Jita \xE2\x98\x85");
}

TEST(Fmt, Number) {
  struct Case {
    double value;
    unsigned decimals;
    const char* want;
  } cases[] = {
      {1234567.891, 2, "1,234,567.89"},
      {999.999, 2, "1,000.00"},
      {-0.004, 2, "0.00"},
      {-1234.5, 0, "-1,234"},
      {100, 0, "100"},
      {1000, 0, "1,000"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {0.125, 2, "0.12"},
      {-0.0, 0, "0"},
      {0, 3, "0.000"},
      {123456, 0, "123,456"},
      {-9876543210.5, 1, "-9,876,543,210.5"},
      {12.0, 1, "12.0"},
      {-0.5, 0, "0"},
      // The longest whole part there is, and more decimals than the short path takes.
      {1.7976931348623157e308, 0,
       "179,769,313,486,231,570,814,527,423,731,704,356,798,070,567,525,844,996,598,917,476,803,157,260,780,028,538,760,589,558,632,766,878,171,540,458,953,514,382,464,234,321,326,889,464,182,768,467,546,703,537,516,986,049,910,576,551,282,076,245,490,090,389,328,944,075,868,508,455,133,942,304,583,236,903,222,948,165,808,559,332,123,348,274,797,826,204,144,723,168,738,177,180,919,299,881,250,404,026,184,124,858,368"},
      {0.1, 120,
       "0.100000000000000005551115123125782702118158340454101562500000000000000000000000000000000000000000000000000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_number(c.value, c.decimals), c.want) << c.value << " " << c.decimals;
}

TEST(Fmt, IskShort) {
  struct Case {
    double value;
    const char* want;
  } cases[] = {
      {1500000, "1.50M"},      {-2500000000, "-2.50B"}, {999.4, "999"},
      {999.5, "1,000"},        {1000, "1.00K"},         {0, "0"},
      {999999.5, "1,000.00K"}, {1e12, "1.00T"},         {-1234.0, "-1.23K"},
      {2.5e15, "2,500.00T"},   {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_isk_short(c.value), c.want) << c.value;
}

TEST(Fmt, IskShortApartGivesNeighboursTheDigitsTheyNeed) {
  struct Case {
    std::vector<double> values;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // Already apart: the short form unchanged, across units too.
      {{0, 5e5, 1e6, 1.5e6}, {"0", "500.00K", "1.00M", "1.50M"}},
      {{900, 950, 1000, 1050}, {"900", "950", "1.00K", "1.05K"}},
      // A cheap range: cents, as the market shows them.
      {{4.95, 5.12}, {"4.95", "5.12"}},
      {{4.6, 4.8, 5.0, 5.2, 5.4}, {"4.60", "4.80", "5.00", "5.20", "5.40"}},
      {{5.0, 5.005, 5.01}, {"5.000", "5.005", "5.010"}},
      {{0.004, 0.006}, {"0.004", "0.006"}},
      // A narrow range of millions: one more decimal; the thousands beside them keep theirs.
      {{5.001e6, 5.004e6}, {"5.001M", "5.004M"}},
      {{999, 5.001e6, 5.004e6}, {"999", "5.001M", "5.004M"}},
      // The same value twice is no clash.
      {{5, 5}, {"5", "5"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_isk_short_apart(c.values), c.want) << ::testing::PrintToString(c.values);
}

// The figures of a range or axis move by at most 2 % of the span shown, in every unit.
TEST(Fmt, IskShortApartKeepsFiguresNearTheirValueForTheSpan) {
  struct Case {
    std::vector<double> values;
    double span;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // Tritanium between 3.40 and 4.60: not "3" and "5".
      {{3.40, 4.60}, 1.2, {"3.40", "4.60"}},
      {{3.40, 4.60}, 1.6, {"3.40", "4.60"}},
      // A narrow range of millions and of billions.
      {{4.512e6, 4.518e6}, 6e3, {"4.512M", "4.518M"}},
      {{1.2345e9, 1.2512e9}, 1.67e7, {"1.2345B", "1.2512B"}},
      // A lone figure of its unit beside another unit on a narrow axis.
      {{999'998, 1'000'000, 1'000'002}, 4, {"999.998K", "1.000000M", "1.000002M"}},
      // Wide enough: the short form unchanged.
      {{3.40, 4.60}, 100, {"3", "5"}},
      {{4.85e6, 5.2e6}, 3.5e5, {"4.85M", "5.20M"}},
      // No span: only neighbours that would read alike get decimals.
      {{4.6, 4.6}, 0, {"5", "5"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_isk_short_apart(c.values, c.span), c.want)
        << ::testing::PrintToString(c.values) << " over " << c.span;
  }
  // Over their own spread by default.
  EXPECT_EQ(fmt_isk_short_apart({3.40, 4.60}), (std::vector<std::string>{"3.40", "4.60"}));
}

// The command line's advice for a lapsed login reads as the dashboard's on a page, leading to
// EVE access; other texts are only escaped.
TEST(Fmt, PageTextsWordALapsedLoginAsTheDashboardDoes) {
  const std::string link = "<a href=\"/access\">Login expired. Add the character again.</a>";
  EXPECT_EQ(page_text_html("Cyra Oss's login has expired or was revoked. Run `kestrin login`."), "Cyra Oss: " + link);
  EXPECT_EQ(page_text_html("Bo <x>'s login has expired or was revoked. Run `kestrin login`."), "Bo &lt;x&gt;: " + link);
  EXPECT_EQ(page_text_html("Gamma: Login expired. Add the character again."), "Gamma: " + link);
  EXPECT_EQ(page_text_html("ESI 500 on /x: <down>"), "ESI 500 on /x: &lt;down&gt;");
  // The command line's other advice to log in again leads there too.
  EXPECT_EQ(page_text_html("Pilot P appears to have changed accounts. Run `kestrin login` again."),
            "Pilot P appears to have changed accounts. " + link);
  EXPECT_EQ(page_text_html("That character is no longer logged in. Run `kestrin login`."),
            "That character is no longer logged in. " + link);
  EXPECT_EQ(note_paragraphs({"Cyra Oss's login has expired or was revoked. Run `kestrin login`."}, "bad small"),
            "<p class=\"bad small\">Cyra Oss: " + link + "</p>");
}

// A sync of a full fleet that fails for one cause says it once, naming the first pilots.
TEST(Fmt, NotesOfOneCauseAreOneParagraph) {
  const std::string link = "<a href=\"/access\">Login expired. Add the character again.</a>";
  std::vector<std::string> notes;
  for (int i = 1; i <= 300; ++i) notes.push_back(fmt::format("Pilot {}: ESI: EVE_CONTACT is unset.", i));
  notes.push_back("PLEX history: ESI 500 on /markets/19000001/history/: down");
  const std::string html = note_paragraphs(notes, "bad");
  EXPECT_EQ(html.find("Pilot 11,"), std::string::npos) << html;
  EXPECT_EQ(html,
            "<p class=\"bad\">Pilot 1, Pilot 2, Pilot 3, Pilot 4, Pilot 5, Pilot 6, Pilot 7, Pilot 8, Pilot 9, "
            "Pilot 10 and 290 more: ESI: EVE_CONTACT is unset.</p>"
            "<p class=\"bad\">PLEX history: ESI 500 on /markets/19000001/history/: down</p>");
  EXPECT_EQ(note_paragraphs({"Ann's login has expired or was revoked. Run `kestrin login`.", "Bo: ESI 500 on /x: down",
                             "Cy Ro's login has expired or was revoked. Run `kestrin login`."},
                            "bad"),
            "<p class=\"bad\">Ann, Cy Ro: " + link + "</p><p class=\"bad\">Bo: ESI 500 on /x: down</p>");
}

TEST(Fmt, DatesThroughTheSharedHelper) {
  EXPECT_EQ(domain::unix_secs_to_date(0), "1970-01-01");
  EXPECT_EQ(domain::unix_secs_to_date(86399.9), "1970-01-01");
  EXPECT_EQ(domain::unix_secs_to_date(-1), "1969-12-31");
  EXPECT_EQ(domain::unix_secs_to_date(951782400), "2000-02-29");
  EXPECT_EQ(domain::unix_secs_to_date(4107542400), "2100-03-01");
}

}  // namespace
}  // namespace kestrin::app
