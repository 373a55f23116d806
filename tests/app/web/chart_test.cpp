#include "app/web/chart.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace kestrin::app {
namespace {

int count_of(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (auto pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
  return n;
}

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
    ASSERT_EQ(axis.ticks.size(), c.ticks.size()) << c.a << ".." << c.b;
    for (std::size_t i = 0; i < c.ticks.size(); ++i) EXPECT_NEAR(axis.ticks[i], c.ticks[i], 1e-9);
  }
}

TEST(Chart, YLabelsDropEmptyDecimals) {
  auto axis = nice_axis(0, 1e6);
  auto labels = y_axis_labels(axis.ticks, axis.min, axis.max);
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
  for (auto pos = labels.find("%\">"); pos != std::string::npos; pos = labels.find("%\">", pos + 1)) {
    texts.insert(labels.substr(pos + 3, labels.find('<', pos) - pos - 3));
  }
  EXPECT_EQ(texts.size(), axis.ticks.size()) << labels;
  EXPECT_NE(labels.find(">4.80<"), std::string::npos) << labels;
  EXPECT_NE(labels.find(">5<"), std::string::npos) << "a whole tick drops its zeros: " << labels;
  // Ticks a few thousand ISK apart on millions.
  labels = y_axis_labels({5.000e6, 5.005e6, 5.010e6}, 5.000e6, 5.010e6);
  EXPECT_NE(labels.find(">5M<"), std::string::npos) << labels;
  EXPECT_NE(labels.find(">5.005M<"), std::string::npos) << labels;
  EXPECT_NE(labels.find(">5.010M<"), std::string::npos) << labels;
}

TEST(Chart, ColumnChart) {
  EXPECT_NE(
      render_column_chart("ISK mined by day", {{"2026-01-01", 0}, {"2026-01-02", 0}}).find("No daily figures yet."),
      std::string::npos);
  EXPECT_NE(render_column_chart("T", {{"2026-01-01", 5}}).find("No daily figures yet."), std::string::npos);

  auto one = render_column_chart("ISK <mined>", {{"2026-01-01", 0}, {"2026-01-02", 1e6}, {"2026-01-03", 0}});
  EXPECT_EQ(count_of(one, R"(<i class="col")"), 1);
  EXPECT_EQ(count_of(one, R"("date":)"), 3) << "every day gets a tooltip point";
  EXPECT_NE(one.find("<h2>ISK &lt;mined&gt;</h2>"), std::string::npos);
  EXPECT_NE(one.find(R"(<i class="col" style="left:50.00%;height:66.67%"></i>)"), std::string::npos) << one;
  EXPECT_NE(one.find(R"(<div class="cols" style="--n:3">)"), std::string::npos);

  auto negative = render_column_chart("T", {{"2026-01-01", -5}, {"2026-01-02", -3}});
  EXPECT_EQ(count_of(negative, R"(<i class="col")"), 0);
  EXPECT_EQ(count_of(negative, R"(class="gridline")"), 4);

  std::vector<ChartPoint> days;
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
  EXPECT_NE(constant.find(R"(d="M0.00,50.00L50.00,50.00L100.00,50.00")"), std::string::npos) << constant;
  EXPECT_EQ(constant.find("chart-key"), std::string::npos);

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
  auto line = two.substr(two.find(R"(<path class="line" d=")") + 22);
  line = line.substr(0, line.find('"'));
  EXPECT_TRUE(line.starts_with("M0.00,")) << line;
  EXPECT_NE(line.find("L100.00,"), std::string::npos) << line;
  EXPECT_NE(two.find("<span>01-01</span><span>100 – 120</span><span>01-02</span>"), std::string::npos) << two;
  // Tritanium's month: the range shows the cents that set its ends apart.
  auto cheap = render_history_chart("Tritanium", {{"2026-01-01", 4.95, 4.9, 5.0}, {"2026-01-02", 5.12, 5.0, 5.2}});
  EXPECT_NE(cheap.find("<span>4.95 – 5.12</span>"), std::string::npos) << cheap;
  auto flat = render_history_chart("T", {{"2026-01-01", 5, 5, 5}, {"2026-01-02", 5, 5, 5}});
  EXPECT_NE(flat.find("<span>5 – 5</span>"), std::string::npos) << flat;
}

}  // namespace
}  // namespace kestrin::app
