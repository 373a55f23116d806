#pragma once
// Inline SVG charts: a column chart and a line chart of daily figures, a price line with levels and trade marks,
// and a compact history spark with its low-high band. Paths live in a 0..100 view box stretched
// over the plot; every text and marker is HTML placed in percent on top of it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::app {

struct ChartPoint {
  std::string label;
  double value;
};

struct HistoryPoint {
  std::string date;
  double value;
  double low;
  double high;
};

struct ChartLevel {
  std::string cls;  // "good" or "warn"
  std::string label;
  double value;
};

enum class MarkKind : std::uint8_t { Buy = 0, Sell = 1, Held = 2 };

struct ChartMark {
  std::string date;
  double value;
  MarkKind kind;
};

struct Axis {
  double min;
  double max;
  std::vector<double> ticks;
};

// A tooltip point: date text, x and y in percent of the plot, the value's short label.
struct TooltipPoint {
  std::string date;
  double x;
  double y;
  std::string label;
};

std::string render_column_chart(std::string_view title, const std::vector<ChartPoint>& points);
// A line of daily figures over a zero line; "No daily figures yet." with fewer than two
// finite points or only zeros.
std::string render_line_chart(std::string_view title, const std::vector<ChartPoint>& points);
std::string render_price_panel(std::string_view title, const std::vector<ChartPoint>& points,
                               const std::vector<ChartLevel>& levels, const std::vector<ChartMark>& marks);
std::string render_history_chart(std::string_view title, const std::vector<HistoryPoint>& points);

Axis nice_axis(double low, double high);
Axis axis_ticks(double low, double high, double step);
std::string y_axis_labels(const std::vector<double>& ticks, double axis_min, double axis_max);
std::string x_axis_labels(const std::vector<std::string>& labels, const std::vector<double>& xs);
std::string short_date_label(std::string_view text);
std::string chart_points_json(const std::vector<TooltipPoint>& points);
std::string chart_panel(std::string_view title, const std::string& y_labels, const std::string& plot,
                        const std::string& x_labels, const std::string& points_json, const std::string& key,
                        const std::vector<ChartPoint>& points);

}  // namespace kestrin::app
