// The flow diagram of one planned colony and the layout cards.
#include "app/pi/pi_diagram.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "app/pi/pi_steps.hpp"
#include "app/web/html.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

// Draws a colony as an SVG running left to right: extractors, launchpad, then one column per
// factory tier, with a return line to the launchpad underneath. pi_chain_svg first groups
// factories by tier, takes the tallest column as the drawing's height, and then places the other
// columns around the same middle. Lines and boxes are gathered in separate strings so the lines
// can be written first. pi_layout_cards puts one such drawing, with its build steps, on each card.
constexpr double ROW = 62;

// Names over 22 characters show their first 21 and "…"; escaped.
std::string cut(const std::string& name) {
  std::size_t count = 0;
  std::size_t i = 0;
  std::size_t cut_at = name.size();
  while (i < name.size()) {
    std::uint32_t cp = 0;
    const std::size_t len = domain::utf8_decode(name, i, cp);
    ++count;
    // i is the byte where the 22nd character starts, so cutting here keeps 21 whole characters and
    // never splits a UTF-8 sequence. A name of exactly 22 is still shown in full.
    if (count == 22) cut_at = i;
    // A decode that returns length 0 still moves one byte, otherwise the loop would not end.
    i += len ? len : 1;
  }
  if (count <= 22) return html_escape(name);
  // The cut comes before the escaping, so an entity such as &amp; can't be split.
  return html_escape(name.substr(0, cut_at)) + "…";
}

// The centre of row i of a column of n rows; every column shares one middle line.
double row_y(std::size_t i, std::size_t n, double f) {
  // With three rows f is 186: a column of one sits at (186 - 62) / 2 + 86 = 148, the same height
  // as the second row of a column of three.
  return static_cast<double>(i) * ROW + (f - ROW * static_cast<double>(n)) * 0.5 + 60 + 26;
}

std::string route(double sx, double sy, double c1x, double c1y, double c2x, double c2y, double ex, double ey) {
  return fmt::format("<path d=\"M{} {} C{} {}, {} {}, {} {}\" class=\"pi-route\" marker-end=\"url(#pi-arrow)\"/>", sx,
                     sy, c1x, c1y, c2x, c2y, ex, ey);
}

const char* tier_heading(std::uint8_t tier) {
  switch (tier) {
    case 1: return "Basic (P1)";
    case 2: return "Advanced (P2)";
    case 4: return "High-tech (P4)";
    default: return "Advanced (P3)";
  }
}

// What one factory box shows; rate is units an hour for all count factories together.
struct Factory {
  std::string name;
  std::uint32_t count = 0;
  double rate = 0;
};

}  // namespace

std::string pi_chain_svg(const PiChain& chain, const PiScanResult& result) {
  // The map's ascending tier order is also the left-to-right order of the columns.
  std::map<std::uint8_t, std::vector<Factory>> groups;
  for (const auto& [schematic, count] : chain.factories) {
    auto recipe = result.recipes.find(schematic);
    if (recipe == result.recipes.end()) continue;
    auto tier = result.schematic_tiers.find(schematic);
    const std::uint8_t t = tier != result.schematic_tiers.end() ? tier->second : 1;
    const auto& r = recipe->second;
    // Units a cycle, times factories, times cycles an hour: 20 units from 3 factories at 1800
    // seconds make 120 an hour. A cycle of zero gives 0 instead of a division by zero.
    const double rate = r.cycle > 0 ? static_cast<double>(r.output_qty) * count * 3600.0 / r.cycle : 0.0;
    groups[t].push_back({r.name, count, rate});
  }
  const std::size_t e = chain.extractors.size();
  // At least one row is kept, so a chain with neither extractors nor factories still has room for
  // the launchpad.
  std::size_t rows = std::max<std::size_t>(e, 1);
  if (!groups.empty()) {
    rows = e;
    for (const auto& [t, g] : groups) rows = std::max(rows, g.size());
  }
  const double f = ROW * static_cast<double>(rows);
  const double width = static_cast<double>(groups.size() + 2) * 150 + 40;
  const double height = f + 130;
  const double s = 0.5 * f + 60;

  std::string routes;
  std::string boxes = "<text x=\"20\" y=\"30\" class=\"pi-h\">Extractors</text>";
  for (std::size_t k = 0; k < e; ++k) {
    const auto [type_id, heads] = chain.extractors[k];
    const double y = row_y(k, e, f);
    boxes += fmt::format("<circle cx=\"42\" cy=\"{}\" r=\"10\" class=\"pi-ecu\"/>", y);
    for (std::uint32_t h = 0; h < heads; ++h) {
      // Spreads the heads evenly round the extractor; with 0 heads the loop body doesn't run, so
      // nothing is divided by zero.
      const double angle = h * 2 * std::numbers::pi / heads;
      boxes += fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"3\" class=\"pi-head\"/>", std::cos(angle) * 20 + 42,
                           std::sin(angle) * 20 + y);
    }
    boxes += fmt::format(
        "<text x=\"72\" y=\"{}\" class=\"pi-t\">{}</text><text x=\"72\" y=\"{}\" class=\"pi-s\">{} · "
        "{}/h</text>",
        y - 2, cut(pi_resource_name(result, type_id)), y + 11, domain::count_of(heads, "head", "heads"),
        fmt_number(heads * chain.per_head, 0));
    routes += route(160, y, 165, y, 150, s, 168, s);
  }
  boxes += fmt::format(
      "<text x=\"170\" y=\"30\" class=\"pi-h\">Launchpad</text><rect x=\"170\" y=\"{}\" width=\"110\" height=\"44\" "
      "rx=\"6\" class=\"pi-pad\"/><text x=\"180\" y=\"{}\" class=\"pi-t\">Launchpad</text><text x=\"180\" y=\"{}\" "
      "class=\"pi-s\">buffer + export</text>",
      s - 22, s - 3, s + 12);

  // The points the next column's lines start from: first the launchpad's right edge (170 + 110),
  // then the right edges of the column just drawn.
  std::vector<std::pair<double, double>> sources = {{280, s}};
  std::size_t c = 0;
  for (const auto& [tier, group] : groups) {
    const double x = static_cast<double>(c + 1) * 150 + 170;
    boxes += fmt::format("<text x=\"{}\" y=\"30\" class=\"pi-h\">{}</text>", x, tier_heading(tier));
    std::vector<std::pair<double, double>> next;
    for (std::size_t i = 0; i < group.size(); ++i) {
      const double y = row_y(i, group.size(), f);
      boxes += fmt::format(
          "<rect x=\"{}\" y=\"{}\" width=\"128\" height=\"44\" rx=\"4\" class=\"pi-fac t{}\"/><text x=\"{}\" y=\"{}\" "
          "class=\"pi-t\">{} × {}</text><text x=\"{}\" y=\"{}\" class=\"pi-s\">{}/h</text>",
          x, y - 22, tier, x + 8, y - 3, group[i].count, cut(group[i].name), x + 8, y + 12,
          fmt_number(group[i].rate, 1));
      // Every source is joined to every box, whatever the recipes use: 2 sources and 3 boxes give
      // 6 lines.
      for (const auto& [sx, sy] : sources) routes += route(sx, sy, sx + 18, sy, x - 18, y, x - 2, y);
      next.emplace_back(x + 128, y);
    }
    sources = std::move(next);
    ++c;
  }
  // sources is never empty here: it starts with the launchpad, and a tier exists in groups only
  // once it has a factory.
  const auto [rx, ry] = sources.front();
  const double b = f + 104;
  routes += fmt::format(
      "<path d=\"M{} {} C{} {}, {} {}, {} {} L{} {} L{} {}\" class=\"pi-route out\" "
      "marker-end=\"url(#pi-arrow)\"/><text x=\"240\" y=\"{}\" class=\"pi-s\">{} {}/h back to the launchpad, export "
      "at the customs office</text>",
      rx, ry, rx + 12, ry, rx + 12, b, rx - 30, b, 225, b, 225, s + 24, b - 6, cut(chain.name),
      fmt_number(chain.rate, 2));
  // SVG paints in document order, so routes go before boxes to keep the lines beneath them.
  return fmt::format(
      "<svg class=\"pi-diagram\" viewBox=\"0 0 {} {}\" width=\"{}\" height=\"{}\" role=\"img\" aria-label=\"Planet "
      "layout\"><defs><marker id=\"pi-arrow\" viewBox=\"0 0 8 8\" refX=\"7\" refY=\"4\" markerWidth=\"7\" "
      "markerHeight=\"7\" orient=\"auto\"><path d=\"M0 0 L8 4 L0 8 z\" class=\"pi-tip\"/></marker></defs>{}{}</svg>",
      width, height, width, height, routes, boxes);
}

std::string pi_layout_cards(const PiScanResult& result, const PiSettings& settings) {
  std::string out;
  for (const auto& [key, chains] : result.chains_by_type) {
    if (chains.empty()) continue;
    const auto& [system, type] = key;
    // The first chain is taken as the best, so this relies on the list being sorted best first.
    const PiChain& best = chains.front();
    std::string title = type;
    if (result.plan_systems.size() > 1 && system < result.plan_systems.size())
      title = result.plan_systems[system].first + " " + type;
    out += fmt::format(
        "<div class=\"pi-layout\"><h3>{}: {} <span class=\"muted small\">P{} · {} a day</span></h3>{}{}</div>",
        html_escape(title), html_escape(best.name), best.tier, fmt_isk_short(domain::chain_net_value(best)),
        pi_chain_svg(best, result), pi_build_steps(best, result, settings));
  }
  return out;
}

}  // namespace kestrin::app
