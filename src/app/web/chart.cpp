/*
 * Draws line, column, price and history charts as HTML around a stretched SVG of 100 by 100 units.
 * The data takes one path: non-finite values are dropped, the value range is fixed, each value
 * becomes a percentage from the top, and the plot, the labels and the tooltip JSON are put
 * together from those percentages. SVG lines and HTML overlays meet only because they share the
 * same range, so a chart must use one for all its parts. Finished line, price and history charts
 * are kept in small caches keyed by their input; column charts are drawn on each call.
 */
#include "app/web/chart.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <list>
#include <memory>
#include <mutex>

#include "app/web/html.hpp"

namespace kestrin::app {
namespace {

// Every coordinate goes out with two decimals; a non-finite one as 0.
std::string coord(double v) {
  // Formatting NaN or infinity would put "nan" or "inf" into SVG attributes, styles and JSON,
  // where a number has to stand.
  if (!std::isfinite(v)) v = 0.0;
  return fmt::format("{:.2f}", v);
}

// SVG and CSS count downwards from the top, so the largest value maps to 0 and the smallest to
// 100: 5 on an axis from 0 to 20 gives 75. The lower bound on the range avoids dividing by zero.
double y_of(double v, double min, double max) {
  double range = std::max(max - min, 1e-9);
  return (1.0 - (v - min) / range) * 100.0;
}

// Marks labels close to the upper or lower edge so they can be styled apart; exactly 6 or 94 gets
// no class.
std::string edge_class(double y) {
  if (y < 6.0) return "edge-top";
  if (y > 94.0) return "edge-bot";
  return "";
}

// With preserveAspectRatio off, the box stretches to its container, so a coordinate in it equals
// the percentage used for top and left in the HTML overlays. The content is inserted as finished
// SVG and only the title is escaped.
std::string plot_svg(std::string_view title, const std::string& content) {
  return fmt::format(R"(<svg viewBox="0 0 100 100" preserveAspectRatio="none" role="img" aria-label="{}">{}</svg>)",
                     html_escape(title), content);
}

std::string grid_lines(const Axis& axis) {
  std::string out;
  for (double t : axis.ticks) {
    auto y = coord(y_of(t, axis.min, axis.max));
    out += fmt::format(R"(<line class="gridline" x1="0" x2="100" y1="{}" y2="{}"/>)", y, y);
  }
  return out;
}

// The order is kept, but the charts place points by their index in this filtered list, so a
// dropped day leaves no gap.
std::vector<ChartPoint> finite_points(const std::vector<ChartPoint>& all) {
  std::vector<ChartPoint> points;
  for (const auto& p : all) {
    if (std::isfinite(p.value)) points.push_back(p);
  }
  return points;
}

// Fewer than two points count as no figures, which also protects line_path from dividing by zero.
bool no_daily_figures(const std::vector<ChartPoint>& points) {
  return points.size() < 2 ||
         std::all_of(points.begin(), points.end(), [](const ChartPoint& p) { return p.value == 0.0; });
}

std::string no_daily_figures_panel(std::string_view title) {
  return fmt::format(
      R"(<section class="panel fit"><header><h2>{}</h2></header><div class="scroll"><p class="muted">No daily figures yet.</p></div></section>)",
      html_escape(title));
}

std::string path_step(bool first, double x, double y) {
  return fmt::format("{}{},{}", first ? "M" : "L", coord(x), coord(y));
}

// The points of a line chart spread from x 0 to x 100 (two points at least).
struct LinePath {
  // The vectors and the points share one index; the price panel relies on this to find a mark's x
  // from its day.
  std::string path;
  std::vector<TooltipPoint> tips;
  std::vector<std::string> labels;
  std::vector<double> xs;
};
LinePath line_path(const std::vector<ChartPoint>& points, const Axis& axis) {
  LinePath line;
  const std::size_t n = points.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Dividing by n - 1 puts the first point at 0 and the last at 100: five points land on 0, 25,
    // 50, 75 and 100. With a single point this would be 0 / 0.
    double x = static_cast<double>(i) / static_cast<double>(n - 1) * 100.0;
    double y = y_of(points[i].value, axis.min, axis.max);
    line.path += path_step(i == 0, x, y);
    line.tips.push_back({points[i].label, x, y, fmt_isk_short(points[i].value)});
    line.labels.push_back(points[i].label);
    line.xs.push_back(x);
  }
  return line;
}

}  // namespace

Axis axis_ticks(double low, double high, double step) {
  // Both ends move outwards to whole multiples of the step, so each tick falls on a round value.
  double start = std::floor(low / step) * step;
  double top = std::ceil(high / step) * step;
  // Both ends can land on the same multiple when low and high are equal; one step is added so the
  // axis has a height.
  if (!(top > start)) top = start + step;
  double eps = 1e-6 * step;
  // A highest value that sits right on the top tick gets one more step above it, so the peak
  // doesn't touch the edge. For 0 to 100 with step 50 the axis ends at 150.
  double end = std::fabs(high - top) <= eps ? top + step : top;
  // Rounding residue and negative zero become plain 0, so the label doesn't show a stray sign or
  // tiny number.
  if (std::fabs(start) < eps) start = 0.0;
  Axis axis{start, end, {}};
  for (int k = 0; k < 8; ++k) {
    // Each tick is worked out from the start instead of by repeated adding, so rounding errors
    // don't pile up; the tolerance in the next test keeps the last tick in.
    double t = start + k * step;
    if (t > end + eps) break;
    if (std::fabs(t) < eps) t = 0.0;
    axis.ticks.push_back(t);
  }
  return axis;
}

Axis nice_axis(double a, double b) {
  // One bad bound would spoil all the arithmetic below, so a fixed axis from 0 to 1 is used
  // instead.
  if (!std::isfinite(a) || !std::isfinite(b)) return Axis{0.0, 1.0, {0.0, 1.0}};
  double low = std::min(a, b), high = std::max(a, b);
  // A flat range is widened on both sides so the value sits inside the axis: 100 and 100 become 94
  // and 106.
  if (high - low < 1e-9) {
    double widen = std::fabs(high) * 0.05 + 1.0;
    low -= widen;
    high += widen;
  }
  // Aims at about three intervals, then splits the rough step into a power of ten and a ratio from
  // 1 to 10, give or take rounding.
  double rough = std::max(std::fabs((high - low) / 3.0), 1e-9);
  double power = std::pow(10.0, std::floor(std::log10(rough)));
  double ratio = rough / power;
  // Rounds the ratio to 1, 2, 5 or 10. For 0 to 100 the rough step is 33.3, the power 10 and the
  // ratio 3.33, so the step is 50 and the ticks are 0, 50, 100 and 150.
  double step = power * (ratio < 1.5 ? 1.0 : ratio < 3.0 ? 2.0 : ratio < 7.0 ? 5.0 : 10.0);
  Axis axis = axis_ticks(low, high, step);
  // Six or more ticks would crowd the axis, so it is built again with twice the step. For 0 to 88
  // the step 20 gives six ticks up to 100; step 40 gives 0, 40, 80 and 120.
  if (axis.ticks.size() >= 6) axis = axis_ticks(low, high, 2.0 * step);
  return axis;
}

std::string y_axis_labels(const std::vector<double>& ticks, double axis_min, double axis_max) {
  // Ticks of a cheap or narrow axis get the decimals that tell them apart and keep each near
  // its value for the axis's range; a label whose decimals are all zeros drops them (2.00M is
  // 2M, 2.50M stays).
  const std::vector<std::string> texts = fmt_isk_short_apart(ticks, axis_max - axis_min);
  std::string out;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    double y = y_of(ticks[i], axis_min, axis_max);
    // The texts are taken by tick index, so there must be one for each tick, in the same order.
    std::string text = texts[i];
    if (auto dot = text.find('.'); dot != std::string::npos) {
      // Finds where the decimals stop, at a unit suffix or at the end of the text. They are cut
      // together with the dot only if the first character that isn't a zero lies at or past that
      // point; in "2.00" the search finds none, and npos also passes the test.
      const auto digits = text.find_first_not_of("0123456789", dot + 1);
      const auto end = digits == std::string::npos ? text.size() : digits;
      if (end > dot + 1 && text.find_first_not_of('0', dot + 1) >= end) text.erase(dot, end - dot);
    }
    out += fmt::format(R"(<span class="{}" style="top:{}%">{}</span>)", edge_class(y), coord(y), html_escape(text));
  }
  return out;
}

// Takes characters 5 to 9, which turns YYYY-MM-DD, with or without a time after it, into MM-DD.
// Shorter text is returned whole.
std::string short_date_label(std::string_view text) {
  if (text.size() >= 10) return std::string(text.substr(5, 5));
  return std::string(text);
}

std::string x_axis_labels(const std::vector<std::string>& labels, const std::vector<double>& xs) {
  // Going by the shorter list keeps each index valid in both.
  std::size_t n = std::min(labels.size(), xs.size());
  std::vector<std::size_t> picks;
  if (n == 1) {
    picks = {0};
  } else if (n == 2) {
    picks = {0, 1};
  } else if (n > 2) {
    // First, middle and last; for an even count the middle is the earlier of the two, so six
    // labels give the indexes 0, 2 and 5.
    picks = {0, (n - 1) / 2, n - 1};
  }
  std::string out;
  for (auto i : picks) {
    double x = xs[i];
    // The class follows the position, not the index: line chart ends lie at 0 and 100 and get
    // "start" and "end", while the two columns of a short chart lie at 25 and 75 and both get
    // "mid".
    const char* cls = x < 8.0 ? "start" : x > 92.0 ? "end" : "mid";
    out += fmt::format(R"(<span class="{}" style="left:{}%">{}</span>)", cls, coord(x),
                       html_escape(short_date_label(labels[i])));
  }
  return out;
}

std::string chart_points_json(const std::vector<TooltipPoint>& points) {
  std::string out = "[";
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i) out += ",";
    const auto& p = points[i];
    // Coordinates go through coord like those in the plot, so the tooltip marker lands on the
    // drawn point and no non-finite number gets into the JSON.
    out += fmt::format(R"({{"date":"{}","x":{},"y":{},"label":"{}"}})", html_escape(p.date), coord(p.x), coord(p.y),
                       html_escape(p.label));
  }
  out += "]";
  return out;
}

// The title and the table cells are escaped here; the labels, the plot, the JSON and the key go in
// as they are, so callers must pass finished markup.
std::string chart_panel(std::string_view title, const std::string& y_labels, const std::string& plot,
                        const std::string& x_labels, const std::string& points_json, const std::string& key,
                        const std::vector<ChartPoint>& points) {
  std::string rows;
  std::size_t shown = 0;
  // Walks backwards so the last points come first, and stops after 30 rows: of 45 points, the
  // table shows the 45th down to the 16th.
  for (auto it = points.rbegin(); it != points.rend() && shown < 30; ++it, ++shown) {
    rows += fmt::format(R"(<tr><td>{}</td><td class="num">{}</td></tr>)", html_escape(it->label),
                        html_escape(fmt_isk_short(it->value)));
  }
  std::string table = fmt::format(
      R"(<details class="muted small"><summary>Table view</summary><table><thead><tr><th>Day</th><th class="num">Value</th></tr></thead><tbody>{}</tbody></table></details>)",
      rows);
  return fmt::format(
      R"(<section class="panel fit"><header><h2>{}</h2></header><div class="scroll"><div class="chart" data-chart tabindex="0"><div class="chart-y">{}</div><div class="chart-plot">{}<div class="chart-cross" hidden></div><div class="chart-dot" hidden></div></div><div class="chart-x">{}</div><div class="tooltip" hidden></div><script type="application/json" class="chart-data">{}</script></div>{}{}</div></section>)",
      html_escape(title), y_labels, plot, x_labels, points_json, key, table);
}

std::string render_column_chart(std::string_view title, const std::vector<ChartPoint>& all) {
  std::vector<ChartPoint> points = finite_points(all);
  std::size_t n = points.size();
  if (no_daily_figures(points)) return no_daily_figures_panel(title);
  double largest = points[0].value;
  for (const auto& p : points) largest = std::max(largest, p.value);
  // The axis starts from 0, not from the smallest figure, so column heights compare truly. With a
  // largest figure of 100 the axis runs to 150, and a figure of 75 gets a column 50 percent high.
  Axis axis = nice_axis(0.0, std::max(0.0, largest));

  std::string columns;
  std::vector<TooltipPoint> tips;
  std::vector<std::string> labels;
  std::vector<double> xs;
  for (std::size_t i = 0; i < n; ++i) {
    // Each column is centred in its own equal slot: four columns lie at 12.5, 37.5, 62.5 and 87.5.
    double x = (static_cast<double>(i) + 0.5) / static_cast<double>(n) * 100.0;
    double top = y_of(std::max(points[i].value, 0.0), axis.min, axis.max);
    // A zero or negative figure gets no column, but its tooltip and label are still added; the
    // tooltip then sits at the zero line and shows the real figure.
    if (points[i].value > 0.0) {
      columns += fmt::format(R"(<i class="col" style="left:{}%;height:{}%"></i>)", coord(x),
                             coord(std::max(100.0 - top, 0.0)));
    }
    tips.push_back({points[i].label, x, top, fmt_isk_short(points[i].value)});
    labels.push_back(points[i].label);
    xs.push_back(x);
  }
  auto zero = coord(y_of(0.0, axis.min, axis.max));
  std::string svg =
      grid_lines(axis) + fmt::format(R"(<line class="zero" x1="0" x2="100" y1="{}" y2="{}"/>)", zero, zero);
  std::string plot = fmt::format(R"({}<div class="cols" style="--n:{}">{}</div>)", plot_svg(title, svg), n, columns);
  return chart_panel(title, y_axis_labels(axis.ticks, axis.min, axis.max), plot, x_axis_labels(labels, xs),
                     chart_points_json(tips), "", points);
}

namespace {

std::string draw_line_chart(std::string_view title, const std::vector<ChartPoint>& all) {
  std::vector<ChartPoint> points = finite_points(all);
  if (no_daily_figures(points)) return no_daily_figures_panel(title);
  // Starting from 0 keeps the zero line inside the axis even if all figures lie well above or
  // below it.
  double lo = 0.0, hi = 0.0;
  for (const auto& p : points) {
    lo = std::min(lo, p.value);
    hi = std::max(hi, p.value);
  }
  Axis axis = nice_axis(lo, hi);

  const LinePath line = line_path(points, axis);
  auto zero = coord(y_of(0.0, axis.min, axis.max));
  std::string svg = grid_lines(axis) +
                    fmt::format(R"(<line class="zero" x1="0" x2="100" y1="{}" y2="{}"/>)", zero, zero) +
                    fmt::format(R"(<path class="series" d="{}"/>)", line.path);
  return chart_panel(title, y_axis_labels(axis.ticks, axis.min, axis.max), plot_svg(title, svg),
                     x_axis_labels(line.labels, line.xs), chart_points_json(line.tips), "", points);
}

std::string draw_price_panel(std::string_view title, const std::vector<ChartPoint>& all,
                             const std::vector<ChartLevel>& levels, const std::vector<ChartMark>& marks) {
  std::vector<ChartPoint> points = finite_points(all);
  std::size_t n = points.size();
  if (n <= 1) {
    return fmt::format(
        R"(<section class="panel fit"><header><h2>{}</h2></header><div class="scroll"><p class="muted">Not enough history for a chart yet. It fills in as the app keeps daily snapshots.</p></div></section>)",
        html_escape(title));
  }
  // Unlike the line chart, the range starts from the first price, so small moves of a high price
  // stay visible. Levels and marks widen it below, which keeps them inside the plot too.
  double lo = points[0].value, hi = points[0].value;
  for (const auto& p : points) {
    lo = std::min(lo, p.value);
    hi = std::max(hi, p.value);
  }
  for (const auto& l : levels) {
    if (std::isfinite(l.value)) {
      lo = std::min(lo, l.value);
      hi = std::max(hi, l.value);
    }
  }
  for (const auto& m : marks) {
    if (std::isfinite(m.value)) {
      lo = std::min(lo, m.value);
      hi = std::max(hi, m.value);
    }
  }
  Axis axis = nice_axis(lo, hi);

  const LinePath line = line_path(points, axis);

  std::string level_lines, level_labels;
  for (const auto& l : levels) {
    if (!std::isfinite(l.value)) continue;
    double y = y_of(l.value, axis.min, axis.max);
    level_lines += fmt::format(R"(<line class="level {}" x1="0" x2="100" y1="{}" y2="{}"/>)", html_escape(l.cls),
                               coord(y), coord(y));
    level_labels += fmt::format(R"(<span class="lvl {} {}" style="top:{}%"><i></i>{}</span>)", html_escape(l.cls),
                                edge_class(y), coord(y), html_escape(l.label));
  }

  std::string mark_html;
  for (const auto& m : marks) {
    if (!std::isfinite(m.value)) continue;
    // A mark is placed by exact match of its date with a point's label; with no such point it has
    // no x and is left out. If labels repeat, the first one is used.
    auto it = std::find_if(points.begin(), points.end(), [&](const ChartPoint& p) { return p.label == m.date; });
    if (it == points.end()) continue;
    double x = line.xs[static_cast<std::size_t>(it - points.begin())];
    double y = y_of(m.value, axis.min, axis.max);
    switch (m.kind) {
      case MarkKind::Buy:
        mark_html += fmt::format(
            R"(<span class="mark buy" style="left:{}%;top:{}%"><svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><polygon points="5,1 9,9 1,9"/></svg></span>)",
            coord(x), coord(y));
        break;
      case MarkKind::Sell:
        mark_html += fmt::format(
            R"(<span class="mark sell" style="left:{}%;top:{}%"><svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><polygon points="5,9 9,1 1,1"/></svg></span>)",
            coord(x), coord(y));
        break;
      case MarkKind::Held:
        mark_html += fmt::format(R"(<span class="mark lot" style="left:{}%;top:{}%"></span>)", coord(x), coord(y));
        break;
    }
  }

  // SVG paints in order, so the grid and the levels come first and the price line lies on top of
  // them.
  std::string svg = grid_lines(axis) + level_lines + fmt::format(R"(<path class="series" d="{}"/>)", line.path);
  std::string plot = fmt::format(R"({}<div class="chart-levels">{}</div><div class="marks">{}</div>)",
                                 plot_svg(title, svg), level_labels, mark_html);
  std::string key =
      marks.empty()
          ? std::string()
          : std::string(
                R"(<p class="muted small chart-key">Triangle up is a backtest buy, triangle down is a sell, ring is held.</p>)");
  return chart_panel(title, y_axis_labels(axis.ticks, axis.min, axis.max), plot, x_axis_labels(line.labels, line.xs),
                     chart_points_json(line.tips), key, points);
}

std::string draw_history_chart(std::string_view title, const std::vector<HistoryPoint>& all) {
  std::vector<HistoryPoint> points;
  for (const auto& p : all) {
    if (std::isfinite(p.value)) points.push_back(p);
  }
  std::size_t n = points.size();
  if (n < 2) return fmt::format(R"(<p class="muted small">Not enough trading history for {}.</p>)", html_escape(title));

  double lo = points[0].value, hi = points[0].value;
  double band_low = points[0].value, band_high = points[0].value;
  for (const auto& p : points) {
    lo = std::min(lo, p.value);
    hi = std::max(hi, p.value);
    // std::fmin/fmax ignore a NaN side.
    band_low = std::min(band_low, std::fmin(p.value, p.low));
    band_high = std::max(band_high, std::fmax(p.value, p.high));
  }
  // The margin is the largest of 2 percent of the peak, 12 percent of the spread, and 1. It limits
  // how far the low-high band may stretch the plot: for values from 100 to 150 with a band from 90
  // to 500 the margin is 6, and the plot runs from 94 to 156.
  double pad = std::max({0.02 * std::fabs(hi), 0.12 * (hi - lo), 1.0});
  double top = std::min(hi + pad, band_high);
  double bottom = std::max(lo - pad, band_low);
  // Flat values without a wider band make both ends equal. At a steady 50 the plot then runs from
  // 50 to 51.
  if (top <= bottom) top = bottom + pad;
  double range = std::max(top - bottom, 1e-9);
  auto y_at = [&](double v) {
    // Band edges outside the plotted range are flattened onto its border. The clamp needs bottom
    // at or below top, which the step above makes sure of.
    double c = std::clamp(v, bottom, top);
    return (1.0 - (c - bottom) / range) * 100.0;
  };
  auto x_at = [&](std::size_t i) { return static_cast<double>(i) / static_cast<double>(n - 1) * 100.0; };

  std::string band, line;
  std::vector<TooltipPoint> tips;
  // The band is one closed shape: forwards along the upper edge, then back along the lower edge.
  // Taking the value into fmax and fmin keeps the line inside the band and replaces a NaN high or
  // low with the value itself.
  for (std::size_t i = 0; i < n; ++i) {
    band += path_step(i == 0, x_at(i), y_at(std::fmax(points[i].value, points[i].high)));
  }
  // The index is unsigned, so it is tested before it is lowered; the loop ends after 0 without
  // wrapping round.
  for (std::size_t k = n; k-- > 0;) {
    band += fmt::format("L{},{}", coord(x_at(k)), coord(y_at(std::fmin(points[k].value, points[k].low))));
  }
  band += "Z";
  for (std::size_t i = 0; i < n; ++i) {
    double y = y_at(points[i].value);
    line += path_step(i == 0, x_at(i), y);
    tips.push_back({points[i].date, x_at(i), y, fmt_isk_short(points[i].value)});
  }
  auto t = html_escape(title);
  // The range's ends read true to the span between them (to the plotted range when flat).
  const auto ends = fmt_isk_short_apart({lo, hi}, hi > lo ? hi - lo : range);
  return fmt::format(
      R"(<div class="spark-wrap" data-chart tabindex="0"><h4>{}</h4><div class="chart-plot"><svg viewBox="0 0 100 100" preserveAspectRatio="none" class="spark" role="img" aria-label="{}"><path class="band" d="{}"/><path class="line" d="{}"/></svg><div class="chart-cross" hidden></div><div class="chart-dot" hidden></div></div><div class="spark-axis"><span>{}</span><span>{} – {}</span><span>{}</span></div><div class="tooltip" hidden></div><script type="application/json" class="chart-data">{}</script></div>)",
      t, t, band, line, html_escape(short_date_label(points.front().date)), html_escape(ends[0]), html_escape(ends[1]),
      html_escape(short_date_label(points.back().date)), chart_points_json(tips));
}

// The last charts drawn, each by a key holding everything it was drawn from (texts and the exact
// bits of every number): a page whose figures did not change since its last view gets the
// same text again without the chart being drawn again.
class DrawnCharts {
 public:
  // Looks for the key, draws on a miss and stores the result. The lock isn't held while drawing,
  // so a slow chart doesn't hold up other requests; two threads that miss the same key may both
  // draw and store it, which costs work but gives equal text. If drawing throws, nothing is
  // stored.
  template <class Draw>
  std::string get(const std::string& key, Draw&& draw) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& [k, text] : drawn_) {
        if (k == key) return *text;
      }
    }
    auto text = std::make_shared<const std::string>(draw());
    std::lock_guard lock(mutex_);
    drawn_.emplace_front(key, text);
    // New texts go in at the front and a hit doesn't move its entry, so the one dropped here is
    // the one stored longest ago.
    if (drawn_.size() > KEPT) drawn_.pop_back();
    return *text;
  }

 private:
  // Counted per object: each render function below has its own, so one kind of chart can't push
  // out another.
  static constexpr std::size_t KEPT = 8;
  // Guards drawn_; requests on different threads share the object.
  std::mutex mutex_;
  std::list<std::pair<std::string, std::shared_ptr<const std::string>>> drawn_;
};

// The length in front keeps neighbouring texts apart: "ab" and "c" give "2:ab1:c", while "a" and
// "bc" give "1:a2:bc".
void add_key(std::string& key, std::string_view text) {
  key += std::to_string(text.size());
  key += ':';
  key += text;
}
void add_key(std::string& key, double v) {
  // The raw bits tell apart numbers that would look alike once formatted, and their fixed width
  // needs no separator. Zero bytes in the key do no harm, because std::string compares by length.
  const auto bits = std::bit_cast<std::uint64_t>(v);
  key.append(reinterpret_cast<const char*>(&bits), sizeof bits);
}

std::string points_key(std::string_view kind, std::string_view title, const std::vector<ChartPoint>& points) {
  std::string key(kind);
  add_key(key, title);
  for (const auto& p : points) {
    add_key(key, p.label);
    add_key(key, p.value);
  }
  return key;
}

}  // namespace

std::string render_line_chart(std::string_view title, const std::vector<ChartPoint>& points) {
  // Created on the first call and kept for the life of the process, so later requests can find the
  // text.
  static DrawnCharts drawn;
  return drawn.get(points_key("line", title, points), [&] { return draw_line_chart(title, points); });
}

std::string render_price_panel(std::string_view title, const std::vector<ChartPoint>& points,
                               const std::vector<ChartLevel>& levels, const std::vector<ChartMark>& marks) {
  static DrawnCharts drawn;
  std::string key = points_key("price", title, points);
  // Separates the points from the levels, and further down the levels from the marks, so that an
  // entry of one list isn't taken for one of the next.
  key += '|';
  for (const auto& l : levels) {
    add_key(key, l.cls);
    add_key(key, l.label);
    add_key(key, l.value);
  }
  key += '|';
  for (const auto& m : marks) {
    add_key(key, m.date);
    add_key(key, m.value);
    // The kind picks the symbol, so a mark that changes only from held to sold must give a new
    // key.
    key += static_cast<char>(m.kind);
  }
  return drawn.get(key, [&] { return draw_price_panel(title, points, levels, marks); });
}

std::string render_history_chart(std::string_view title, const std::vector<HistoryPoint>& points) {
  static DrawnCharts drawn;
  std::string key = "history";
  add_key(key, title);
  for (const auto& p : points) {
    add_key(key, p.date);
    add_key(key, p.value);
    // The band is drawn from low and high, so without them in the key a change in the band alone
    // would return the old chart.
    add_key(key, p.low);
    add_key(key, p.high);
  }
  return drawn.get(key, [&] { return draw_history_chart(title, points); });
}

}  // namespace kestrin::app
