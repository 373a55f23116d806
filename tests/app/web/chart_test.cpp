/*
 * Checks the axes, labels and HTML that the chart functions return, mostly by searching the text
 * for exact pieces of markup. nice_axis turns a data range into an axis with ticks, y_axis_labels
 * writes those ticks as positioned spans, and the render functions build whole panels from daily
 * points. Two helpers go the other way, taking labels out of the HTML and turning them back into
 * numbers, so a label can be held against the value it stands for. The tests share no state.
 */
#include "app/web/chart.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace kestrin::app {
namespace {

// Moves on by one character after each match, so overlapping matches are counted too.
int count_of(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (auto pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
  return n;
}

// The axis reaches out to whole steps: 949 to 1051 with a step of 50 becomes 900 to 1100. Data
// ending on a tick still gets room above it, so 1e6 leads to a top of 1.5e6. Equal ends give an
// axis with some height, and a NaN or infinite end gives 0 to 1.
TEST(Chart, NiceAxisCases) {
  struct Case {
    double a, b;
    double min, max;
    std::vector<double> ticks;
  } cases[] = {
      {0, 1e6, 0, 1.5e6, {0, 5e5, 1e6, 1.5e6}},
      {949, 1051, 900, 1100, {900, 950, 1000, 1050, 1100}},
      {0, 0, -1, 2, {-1, 0, 1, 2}},
      {NAN, 1, 0, 1, {0, 1}},
      {5, INFINITY, 0, 1, {0, 1}},
  };
  for (const auto& c : cases) {
    auto axis = nice_axis(c.a, c.b);
    EXPECT_DOUBLE_EQ(axis.min, c.min) << c.a << ".." << c.b;
    EXPECT_DOUBLE_EQ(axis.max, c.max) << c.a << ".." << c.b;
    // The loop below indexes both lists, so a difference in length has to stop the test here.
    ASSERT_EQ(axis.ticks.size(), c.ticks.size()) << c.a << ".." << c.b;
    for (std::size_t i = 0; i < c.ticks.size(); ++i) EXPECT_NEAR(axis.ticks[i], c.ticks[i], 1e-9);
  }
}

TEST(Chart, YLabelsDropEmptyDecimals) {
  auto axis = nice_axis(0, 1e6);
  auto labels = y_axis_labels(axis.ticks, axis.min, axis.max);
  // Positions count from the top edge, so the lowest tick stands at 100% and the highest at 0%.
  // These two get classes of their own.
  EXPECT_NE(labels.find(R"(<span class="edge-bot" style="top:100.00%">0</span>)"), std::string::npos) << labels;
  EXPECT_NE(labels.find(">500K<"), std::string::npos) << labels;
  EXPECT_NE(labels.find(">1M<"), std::string::npos) << labels;
  EXPECT_NE(labels.find(R"(<span class="edge-top" style="top:0.00%">1.50M</span>)"), std::string::npos) << labels;
}

// A cheap item's axis: every tick reads differently, where the plain short form gave "5" for
// each of them.
TEST(Chart, YLabelsOfCheapTicksReadApart) {
  auto axis = nice_axis(4.7, 5.3);
  ASSERT_GE(axis.ticks.size(), 3u);
  auto labels = y_axis_labels(axis.ticks, axis.min, axis.max);
  std::set<std::string> texts;
  // A label's text begins right after the three characters that close its style attribute and runs
  // to the next tag. Equal texts fall together in the set, so its size matches the number of ticks
  // only if all of them differ.
  for (auto pos = labels.find("%\">"); pos != std::string::npos; pos = labels.find("%\">", pos + 1)) {
    texts.insert(labels.substr(pos + 3, labels.find('<', pos) - pos - 3));
  }
  EXPECT_EQ(texts.size(), axis.ticks.size()) << labels;
  EXPECT_NE(labels.find(">4.80<"), std::string::npos) << labels;
  EXPECT_NE(labels.find(">5<"), std::string::npos) << "a whole tick drops its zeros: " << labels;
  // Ticks a few thousand ISK apart on millions.
  labels = y_axis_labels({5.000e6, 5.005e6, 5.010e6}, 5.000e6, 5.010e6);
  // Steps of 5,000 on five million need three decimals. The whole tick drops them, while 5.010M
  // keeps its last zero.
  EXPECT_NE(labels.find(">5M<"), std::string::npos) << labels;
  EXPECT_NE(labels.find(">5.005M<"), std::string::npos) << labels;
  EXPECT_NE(labels.find(">5.010M<"), std::string::npos) << labels;
}

// A short ISK label back as a number: "1,000.50K" is 1000500.
double label_value(std::string text) {
  // The commas have to go first: std::stod stops at one and would read "1,000.50" as 1.
  std::erase(text, ',');
  double unit = 1.0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K': unit = 1e3; break;
      case 'M': unit = 1e6; break;
      case 'B': unit = 1e9; break;
      case 'T': unit = 1e12; break;
      default: break;
    }
    // Without a unit letter the last character is a digit and must stay: "5" would otherwise
    // become empty and std::stod would throw.
    if (unit != 1.0) text.pop_back();
  }
  return std::stod(text) * unit;
}

// The texts of the y labels of a chart panel, top to bottom as written (lowest tick first).
std::vector<std::string> y_label_texts(const std::string& chart) {
  const auto from = chart.find(R"(<div class="chart-y">)");
  const auto to = chart.find("</div>", from);
  std::vector<std::string> texts;
  // The bound keeps the search within the block of y labels, as other parts of the panel may hold
  // the same characters. A failed search gives npos, the largest value, which ends the loop too.
  for (auto pos = chart.find("%\">", from); pos < to; pos = chart.find("%\">", pos + 1)) {
    texts.push_back(chart.substr(pos + 3, chart.find('<', pos) - pos - 3));
  }
  return texts;
}

// Every axis label and range label of the charts, on cheap, narrow and wide ranges of every
// unit: each reads within 2 % of the span it is shown over of its value.
TEST(Chart, RangeAndAxisLabelsStayNearTheirValues) {
  struct Case {
    double lo, hi;
    const char* spark;  // the history spark's range, where the case pins it
  } cases[] = {
      {3.40, 4.60, "3.40 – 4.60"},  // Tritanium on Market hubs: it read "3 – 5"
      {4.7, 5.3, "4.70 – 5.30"},
      {0.004, 0.006, "0.004 – 0.006"},
      {950, 1040, "950 – 1.04K"},
      {999'990, 1'000'010, nullptr},
      {4.512e6, 4.518e6, "4.512M – 4.518M"},  // PLEX in a quiet week
      {4.85e6, 5.2e6, "4.85M – 5.20M"},
      {1.2345e9, 1.2512e9, "1.2345B – 1.2512B"},  // net worth
      {0, 1e6, "0 – 1.00M"},
      {-2.5e6, 1.3e6, nullptr},
      {2.2e12, 2.3e12, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lo << ".." << c.hi);
    const double mid = (c.lo + c.hi) / 2;
    const std::vector<ChartPoint> points = {{"2026-01-01", c.lo}, {"2026-01-02", mid}, {"2026-01-03", c.hi}};
    struct Drawn {
      const char* chart;
      std::string html;
      Axis axis;
    };
    // Pairs each chart with the axis it is expected to use. The price panel spans the data alone,
    // the line chart widens the range to hold zero, and the column chart starts at zero.
    std::vector<Drawn> charts = {{"price panel", render_price_panel("P", points, {}, {}), nice_axis(c.lo, c.hi)},
                                 {"line chart", render_line_chart("L", points),
                                  nice_axis(std::min(0.0, c.lo), std::max(0.0, c.hi))}};
    if (c.hi > 0) charts.push_back({"column chart", render_column_chart("C", points), nice_axis(0.0, c.hi)});
    for (const auto& d : charts) {
      const auto texts = y_label_texts(d.html);
      ASSERT_EQ(texts.size(), d.axis.ticks.size()) << d.chart << ": " << d.html;
      // The tolerance goes by the axis, not by the value. For 0 to 1e6 the axis ends at 1.5e6, so
      // a label may be off by 30,000.
      const double allowed = 0.02 * (d.axis.max - d.axis.min);
      for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_LE(std::fabs(label_value(texts[i]) - d.axis.ticks[i]), allowed)
            << d.chart << ": the tick " << d.axis.ticks[i] << " reads " << texts[i];
      }
    }
    const auto spark = render_history_chart(
        "H", {{"2026-01-01", c.lo, c.lo, c.lo}, {"2026-01-02", mid, mid, mid}, {"2026-01-03", c.hi, c.hi, c.hi}});
    // The range is the second of three spans, between the two dates; 13 is the length of the
    // closing and opening tags searched for.
    const auto at = spark.find("</span><span>") + 13;
    const std::string range = spark.substr(at, spark.find("</span>", at) - at);
    const auto dash = range.find(" – ");
    ASSERT_NE(dash, std::string::npos) << spark;
    // Here the span of the data itself counts. For 3.40 to 4.60 the tolerance is 0.024, so a range
    // rounded to whole numbers would fail.
    const double allowed = 0.02 * (c.hi - c.lo);
    EXPECT_LE(std::fabs(label_value(range.substr(0, dash)) - c.lo), allowed) << range;
    // The en dash takes three bytes in UTF-8, which makes five with the blank on either side.
    EXPECT_LE(std::fabs(label_value(range.substr(dash + 5)) - c.hi), allowed) << range;
    if (c.spark) {
      EXPECT_EQ(range, c.spark);
    }
  }
}

TEST(Chart, ColumnChart) {
  EXPECT_NE(
      render_column_chart("ISK mined by day", {{"2026-01-01", 0}, {"2026-01-02", 0}}).find("No daily figures yet."),
      std::string::npos);
  EXPECT_NE(render_column_chart("T", {{"2026-01-01", 5}}).find("No daily figures yet."), std::string::npos);

  auto one = render_column_chart("ISK <mined>", {{"2026-01-01", 0}, {"2026-01-02", 1e6}, {"2026-01-03", 0}});
  // A day at zero gets no column. The middle one of three days stands at 50%, and 1e6 on an axis
  // up to 1.5e6 is 66.67% high.
  EXPECT_EQ(count_of(one, R"(<i class="col")"), 1);
  EXPECT_EQ(count_of(one, R"("date":)"), 3) << "every day gets a tooltip point";
  EXPECT_NE(one.find("<h2>ISK &lt;mined&gt;</h2>"), std::string::npos);
  EXPECT_NE(one.find(R"(<i class="col" style="left:50.00%;height:66.67%"></i>)"), std::string::npos) << one;
  EXPECT_NE(one.find(R"(<div class="cols" style="--n:3">)"), std::string::npos);

  auto negative = render_column_chart("T", {{"2026-01-01", -5}, {"2026-01-02", -3}});
  EXPECT_EQ(count_of(negative, R"(<i class="col")"), 0);
  // With nothing above zero the grid is still drawn, with as many lines as nice_axis(0, 0) has
  // ticks.
  EXPECT_EQ(count_of(negative, R"(class="gridline")"), 4);

  std::vector<ChartPoint> days;
  // Adding 100 and cutting the first digit pads to two places: 5 becomes 105, then "05". Days past
  // 31 are no real dates, but they sort properly. The table keeps the 30 newest, 45 down to 16.
  for (int d = 1; d <= 45; ++d) days.push_back({"2026-01-" + std::to_string(100 + d).substr(1), double(d)});
  auto table = render_column_chart("T", days);
  auto body = table.substr(table.find("<tbody>"));
  EXPECT_EQ(count_of(body, "<tr>"), 30);
  EXPECT_LT(body.find("2026-01-45"), body.find("2026-01-16")) << "newest first";
  EXPECT_EQ(body.find("2026-01-15"), std::string::npos);
}

TEST(Chart, LineChart) {
  const std::string none =
      "<section class=\"panel fit\"><header><h2>A &amp; B</h2></header><div class=\"scroll\"><p "
      "class=\"muted\">No daily figures yet.</p></div></section>";
  EXPECT_EQ(render_line_chart("A & B", {{"2026-01-01", 0}, {"2026-01-02", 0}}), none);
  // The NaN day doesn't count as a figure, which leaves one point, too few for a line.
  EXPECT_EQ(render_line_chart("A & B", {{"2026-01-01", 5}, {"2026-01-02", NAN}}), none);

  // 0, 1M, -0.5M: the axis holds zero, and the line runs from x 0 to x 100 through every point.
  auto line = render_line_chart("ISK", {{"2026-01-01", 0}, {"2026-01-02", 1e6}, {"2026-01-03", -5e5}});
  EXPECT_EQ(count_of(line, R"(<path class="series")"), 1);
  EXPECT_EQ(count_of(line, R"(<line class="zero")"), 1);
  EXPECT_EQ(count_of(line, R"("date":)"), 3);
  EXPECT_NE(line.find(R"(d="M0.00,)"), std::string::npos) << line;
  EXPECT_NE(line.find("L100.00,"), std::string::npos);
  EXPECT_EQ(line.find("chart-key"), std::string::npos);
  EXPECT_TRUE(line.starts_with(R"(<section class="panel fit"><header><h2>ISK</h2></header>)"));
}

TEST(Chart, PricePanel) {
  EXPECT_NE(render_price_panel("PLEX price", {{"2026-01-01", 1}}, {}, {}).find("Not enough history for a chart yet."),
            std::string::npos);

  std::vector<ChartPoint> flat = {{"2026-01-01", 1000}, {"2026-01-02", 1000}, {"2026-01-03", 1000}};
  auto constant = render_price_panel("P", flat, {}, {});
  EXPECT_EQ(count_of(constant, R"(class="gridline")"), 5);  // 900..1100 by 50
  // 1000 lies halfway between 900 and 1100, so each point has y 50, and three days spread over x
  // 0, 50 and 100.
  EXPECT_NE(constant.find(R"(d="M0.00,50.00L50.00,50.00L100.00,50.00")"), std::string::npos) << constant;
  EXPECT_EQ(constant.find("chart-key"), std::string::npos);

  // One level is far below the flat price and its label ends up at the bottom edge; the other
  // isn't a number. Of the two marks only the first falls on a day that has a point.
  auto wide = render_price_panel("P", flat, {{"good", "buy below", 10}, {"warn", "sell target", NAN}},
                                 {{"2026-01-02", 1000, MarkKind::Buy}, {"2030-01-01", 1000, MarkKind::Sell}});
  EXPECT_EQ(count_of(wide, R"(<line class="level good")"), 1);
  EXPECT_EQ(count_of(wide, "class=\"level warn\""), 0) << "non-finite level not drawn";
  EXPECT_NE(wide.find(R"(<span class="lvl good edge-bot")"), std::string::npos) << wide;
  EXPECT_EQ(count_of(wide, R"(class="mark buy")"), 1);
  EXPECT_EQ(count_of(wide, R"(class="mark sell")"), 0) << "a mark on a day without a point is left out";
  EXPECT_NE(wide.find("chart-key"), std::string::npos) << "the key still shows";
}

TEST(Chart, HistorySpark) {
  EXPECT_EQ(render_history_chart("Tritanium", {{"2026-01-01", 5, 4, 6}}),
            R"(<p class="muted small">Not enough trading history for Tritanium.</p>)");
  auto two = render_history_chart("T", {{"2026-01-01", 100, 90, 110}, {"2026-01-02", 120, NAN, 130}});
  // 22 is the length of the text searched for, so the rest begins with the path data and is then
  // cut at the closing quote.
  auto line = two.substr(two.find(R"(<path class="line" d=")") + 22);
  line = line.substr(0, line.find('"'));
  EXPECT_TRUE(line.starts_with("M0.00,")) << line;
  EXPECT_NE(line.find("L100.00,"), std::string::npos) << line;
  // The range comes from the first figure of each day, 100 and 120, and not from the other two,
  // which reach from 90 to 130. The NaN among those doesn't drop the day. Dates are shown without
  // the year.
  EXPECT_NE(two.find("<span>01-01</span><span>100 – 120</span><span>01-02</span>"), std::string::npos) << two;
  // Tritanium's month: the range shows the cents that set its ends apart.
  auto cheap = render_history_chart("Tritanium", {{"2026-01-01", 4.95, 4.9, 5.0}, {"2026-01-02", 5.12, 5.0, 5.2}});
  EXPECT_NE(cheap.find("<span>4.95 – 5.12</span>"), std::string::npos) << cheap;
  auto flat = render_history_chart("T", {{"2026-01-01", 5, 5, 5}, {"2026-01-02", 5, 5, 5}});
  EXPECT_NE(flat.find("<span>5 – 5</span>"), std::string::npos) << flat;
}

}  // namespace
}  // namespace kestrin::app
