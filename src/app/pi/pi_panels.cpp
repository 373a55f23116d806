// The plan panels of the PI page.
#include "app/pi/pi_panels.hpp"
#include "app/jobs/kept_problems.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "app/pi/pi_diagram.hpp"
#include "app/pi/pi_income.hpp"
#include "app/pi/pi_steps.hpp"
#include "app/pi/pi_templates.hpp"
#include "app/web/html.hpp"
#include "core/endpoints.hpp"
#include "domain/pi.hpp"
#include "domain/text.hpp"
#include "domain/unicode_case.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

using domain::chain_net_value;

// Turns a finished scan into the plan's HTML: the best move first, then mostly collapsible panels
// for the system finder, planet guide, planets, income, layouts, pilots and chains.
// render_pi_chain calls the builders in page order and passes the value found by best_move on to
// pilots_panel, so best_move has to run first. The builders look up a planet's chains through
// chains_of and treat the first as its best, which relies on the scan's ordering. They read the
// result without changing it. Text from the scan is escaped either piece by piece or once as a
// finished sentence, so check which applies before adding a value.
std::string isk(double v) { return fmt_isk_short(v); }

// Formats the rounded security, not the raw one, so 0.03 reads "0.1" and 0.46 reads "0.5".
std::string sec_text(double security) { return fmt::format("{:.1f}", displayed_security(security)); }

// Gives null both for a planet with no entry and for one with an empty list, so callers can use
// front() after a single test. The pointer leads into the result and lasts no longer than it does.
const std::vector<PiChain>* chains_of(const PiScanResult& r, std::int64_t planet_id) {
  auto it = r.planet_chains.find(planet_id);
  return it != r.planet_chains.end() && !it->second.empty() ? &it->second : nullptr;
}

// Key, heading, sub and body go in as they are, so escaping is the caller's job. An empty sub
// leaves out its span altogether.
std::string panel(std::string_view key, bool open, const std::string& heading, const std::string& sub,
                  const std::string& body) {
  return fmt::format(
      "<section class=\"panel pi-sec\"><details data-pi=\"{}\"{}><summary><h2>{}</h2>{}</summary>{}</details></section>",
      key, open ? " open" : "", heading, sub.empty() ? std::string() : "<span class=\"sub\">" + sub + "</span>", body);
}

// Compares the first chain of each planet by net value and describes the winner. On a tie the
// earlier planet stays, as the comparison is strict. The value is also handed back through
// best_value for the pilots panel.
std::string best_move(const PiScanResult& r, const PiSettings& s, double& best_value) {
  const PlanPlanet* planet = nullptr;
  const PiChain* best = nullptr;
  for (const auto& p : r.planets)
    if (auto chains = chains_of(r, p.planet_id))
      if (!best || chain_net_value(chains->front()) > chain_net_value(*best)) {
        planet = &p;
        best = &chains->front();
      }
  std::string text;
  // Set before the branch, so the caller gets zero when no planet has a chain.
  best_value = 0;
  if (!best) {
    text = fmt::format("No profitable self-contained P2+ chain found in {}.", r.plan_name);
  } else {
    best_value = chain_net_value(*best);
    // The monthly figures are 30 times the daily ones: 120 units a day at 0.75 m³ each make 120 *
    // 30 * 0.75 = 2700 m³.
    text = fmt::format(
        "{} ({}): make {} (P{}), about {} a day worth {} a day after export tax, hauling and {} fees. {} Restart the "
        "extractors every {:.0f} days (remotely); export whenever you like: a month makes about {} m³ ({}).",
        planet->name, planet->planet_type, best->name, best->tier, fmt_number(best->units_per_day, 1), isk(best_value),
        r.hub_name, pi_layout_summary(*best, r), s.visit_days,
        fmt_number(best->units_per_day * 30 * best->volume_per_unit, 0), isk(best_value * 30));
  }
  // A suggested plan wraps the sentence already built, including the one saying that no chain was
  // found. The home system is named only when it is known.
  if (r.suggested)
    text = fmt::format(
        "Suggested: {} is the best system for your pilots{}. Plan here (System finder below) to keep it, or pick "
        "another. {}",
        r.plan_name, r.home_system ? " near " + *r.home_system : std::string(), text);
  // The whole sentence is escaped once here, so the names above must go in raw or they would be
  // escaped twice.
  return html_escape(text);
}

// A small form around one button, with the system and the mode in hidden inputs. The finder uses
// the modes "set", "add" and "remove". The button is inserted as markup, while the name is
// escaped.
std::string system_form(const std::string& name, const char* mode, const char* button) {
  return fmt::format(
      "<form method=\"post\" action=\"/pi/systems\" class=\"inline\"><input type=\"hidden\" name=\"system\" "
      "value=\"{}\"><input type=\"hidden\" name=\"mode\" value=\"{}\">{}</form>",
      html_escape(name), mode, button);
}

// Builds one row per system the scan found, in the scan's order, with its value set against the
// planned systems. The panel starts open when the plan is just a suggestion, since the user still
// has to choose.
std::string finder_panel(const PiScanResult& r, const PiSettings& s) {
  std::string distance;
  // An unknown home is tested first because the other two texts need its name. A limit of 0 means
  // no limit, so it gets its own wording instead of "within 0 jumps".
  if (!r.home_system) distance = "anywhere (no industry home known yet, so no jump limit)";
  else if (s.max_jumps == 0) distance = "any distance from " + html_escape(*r.home_system);
  else
    distance = fmt::format("within {} of {} (your industry home)", domain::count_of(s.max_jumps, "jump", "jumps"),
                           html_escape(*r.home_system));
  const std::string sub =
      fmt::format("top systems for your pilots (and yours, always), security {:.1f}+ {}", s.min_sec, distance);
  std::string body =
      "<p class=\"summary\"><span class=\"muted\">Each system is valued the way the plan works: every pilot's colonies "
      "spread over its planets, best chain at their command center level, with that system's own terms: customs tax "
      "(high-sec offices add 10% NPC tax, less 1% per Customs Code Expertise level per pilot; set an office's real "
      "owner rate in Settings), extraction per head for its security (or your survey), and courier jumps from it to "
      "the trade hub. Resource density isn't visible to ESI: survey before you commit and enter the result in "
      "Settings.</span></p>";
  // With no rows there is nothing to compare, so a hint on loosening the filters takes the table's
  // place.
  if (r.finder.empty()) {
    body +=
        "<p class=\"summary muted\">No system passes the filters with a profitable chain for your pilots. Lower the "
        "minimum security or raise the jump limit in Settings.</p>";
    return panel("finder", r.suggested, "System finder", sub, body);
  }
  // The best value among the user's own systems. Seeding it from the first such row, not from
  // zero, keeps a negative value as it is, and an empty optional means that there is no row to
  // compare with.
  std::optional<double> mine_best;
  for (const auto& row : r.finder)
    if (row.mine) mine_best = std::max(mine_best.value_or(row.value_per_day), row.value_per_day);
  std::vector<std::string> planned;
  // Lower-cased here and again at the search below, so a difference in case doesn't hide a planned
  // system.
  for (const auto& [name, sec] : r.plan_systems) planned.push_back(domain::to_lower_unicode(name));
  std::string rows;
  for (const auto& row : r.finder) {
    std::vector<std::string> counts;
    for (const auto& [type, n] : row.planet_counts) counts.push_back(fmt::format("{} {}", n, html_escape(type)));
    std::string head;
    // The styling tells the sources apart: bold for a survey, bold green for measured extractors
    // and plain for an estimate. The measured case also gives the number of extractors and their
    // program length in the tooltip.
    switch (row.head_source) {
      case HeadSource::user: head = fmt::format("<b title=\"your survey\">{:.0f}</b>", row.per_head); break;
      case HeadSource::measured:
        head = fmt::format("<b class=\"good\" title=\"measured from your {} ({:.1f}-day programs)\">{:.0f}</b>",
                           domain::count_of(row.measured_extractors, "extractor", "extractors"), row.measured_days,
                           row.per_head);
        break;
      case HeadSource::band:
        head = fmt::format("<span title=\"estimate for its security\">{:.0f}</span>", row.per_head);
        break;
    }
    // Courier jumps and self-flown jumps stay separate, as in "12 +3", and the second part is
    // dropped when it is zero.
    const std::string haul =
        row.extra_jumps == 0
            ? std::to_string(row.hs_jumps)
            : fmt::format("{} <span class=\"warnc small\" title=\"low/null jumps you fly yourself\">+{}</span>",
                          row.hs_jumps, row.extra_jumps);
    // The dash stays when no row is the user's own. Otherwise the difference is taken larger minus
    // smaller and the sign is written by hand: against a best of 40M, a 50M system shows +10M and
    // a 35M one shows −5M.
    std::string versus = "-";
    if (row.mine) versus = "<span class=\"muted small\">your plan</span>";
    else if (mine_best)
      versus = row.value_per_day >= *mine_best
                   ? fmt::format("<span class=\"good\">+{}</span>", isk(row.value_per_day - *mine_best))
                   : fmt::format("<span class=\"bad\">\u2212{}</span>", isk(*mine_best - row.value_per_day));
    // In a suggested plan the system names are the finder's choice, not the user's, so a name
    // match doesn't count and the row still offers "Plan here". A row marked as the user's own
    // counts in both cases.
    const bool is_planned =
        row.mine || (!r.suggested &&
                     std::find(planned.begin(), planned.end(), domain::to_lower_unicode(row.name)) != planned.end());
    // A planned system can only be removed. Another one can be sent with "set", to plan all pilots
    // there, or with "add", to join the systems already planned.
    const std::string action =
        is_planned ? "<span class=\"muted small\">planned</span> " +
                         system_form(row.name, "remove", "<button class=\"btn sm\">Remove</button>")
                   : system_form(row.name, "set",
                                 "<button class=\"btn sm primary\" title=\"Plan all your pilots here\">Plan "
                                 "here</button>") +
                         " " +
                         system_form(row.name, "add",
                                     "<button class=\"btn sm\" title=\"Add to your PI systems\">Add</button>");
    // The tax rate is a fraction, so 0.12 is shown as 12.0%. The name and planet types are
    // escaped, while the head, haul, comparison and action cells are already markup.
    rows += fmt::format(
        "<tr><td><b>{}</b></td><td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"small\">{}</td><td "
        "class=\"num\">{:.1f}%</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td "
        "class=\"num\"><b class=\"good\">{}</b></td><td class=\"num\">{}</td><td class=\"num\">{}</td><td>{}</td></tr>",
        html_escape(row.name), sec_text(row.security), row.home_jumps ? std::to_string(*row.home_jumps) : "-",
        domain::join(counts, " · "), row.tax_rate * 100, head, haul, row.colonies, isk(row.value_per_day),
        isk(row.value_per_day * 30), versus, action);
  }
  body += fmt::format(
      "<div class=\"scroll\"><table class=\"sortable\"><thead><tr><th>System</th><th class=\"num\">Sec</th><th "
      "class=\"num\">Jumps</th><th>Planets</th><th class=\"num\" title=\"export tax with your best Customs Code "
      "Expertise: owner's rate, plus 10% NPC tax in high-sec less 1% a level\">Tax</th><th class=\"num\" title=\"raw "
      "units per head an hour: measured from your extractors (green), your survey (bold), or the estimate for its "
      "security\">Per head</th><th class=\"num\" title=\"courier jumps through high-sec to the trade hub (+ low/null "
      "jumps you fly yourself)\">Haul</th><th class=\"num\">Colonies</th><th class=\"num\">ISK/day</th><th "
      "class=\"num\">ISK/month</th><th class=\"num\" title=\"ISK a day against your planned system (system-wide "
      "office tax; per-planet rates apply in the plan)\">vs your plan</th><th></th></tr></thead><tbody>{}</tbody>"
      "</table></div>",
      rows);
  return panel("finder", r.suggested, "System finder", sub, body);
}

// Lists heads and resource for each extractor in the chain's order, joined with " + ". The text is
// returned unescaped.
std::string heads_text(const PiScanResult& r, const PiChain& chain) {
  std::vector<std::string> parts;
  for (const auto& [type_id, heads] : chain.extractors)
    parts.push_back(fmt::format("{} {}", heads, pi_resource_name(r, type_id)));
  return domain::join(parts, " + ");
}

// Builds the name from system, planet type, product and command center level, for example "Tama
// Barren - Coolant (CC4)". The planet index is used unchecked, so it must be valid; planet_guide
// calls this only after matching it to the planet in hand.
std::string template_name(const PiScanResult& r, const Assignment& a) {
  const auto& planet = r.planets[a.planet];
  // Cuts the last word off the planet name, so "Tama III" becomes "Tama" and planets of one type
  // in a system can share a template. A name without a space is kept whole.
  const auto blank = planet.name.rfind(' ');
  const std::string short_name = blank == std::string::npos ? planet.name : planet.name.substr(0, blank);
  // A pilot index past the end gives level 0 instead of reading outside the list.
  const std::uint64_t cc = a.pilot < r.pilots.size() ? r.pilots[a.pilot].cc_level : 0;
  return fmt::format("{} {} - {} (CC{})", short_name, planet.planet_type, a.chain.name, cc);
}

// One row per planet that has a chain, with the pilots assigned there grouped by the template they
// plant. The product and resources shown are those of the planet's best chain, while the template
// lines follow what was actually assigned. Returns an empty string, and so no panel, when no
// planet has a chain.
std::string planet_guide(const PiScanResult& r) {
  std::string rows;
  for (std::size_t i = 0; i < r.planets.size(); ++i) {
    const auto& p = r.planets[i];
    const auto* chains = chains_of(r, p.planet_id);
    if (!chains) continue;
    const PiChain& best = chains->front();
    std::vector<std::string> resources;
    for (const auto& [type_id, heads] : best.extractors) resources.push_back(pi_resource_name(r, type_id));
    // Keyed by template name, so two level-5 pilots making the same product share one line, while
    // a level-4 pilot gets another because the level is part of the name. The map also puts the
    // lines in name order.
    std::map<std::string, std::pair<std::vector<std::string>, const Assignment*>> groups;
    for (const auto& a : r.assignments) {
      // The assignments are a flat list for all planets, so each planet picks out its own. The
      // pilot check has to come before the name is read below.
      if (a.planet != i || a.pilot >= r.pilots.size()) continue;
      auto& g = groups[template_name(r, a)];
      g.first.push_back(r.pilots[a.pilot].name);
      // The first assignment stands for the group and supplies its head counts. It points into the
      // result, which outlives this loop.
      if (!g.second) g.second = &a;
    }
    std::vector<std::string> lines;
    for (const auto& [name, g] : groups) lines.push_back(template_line(name, g.first, heads_text(r, g.second->chain)));
    // The first resource of the chain is the one named for the extra head. A chain without
    // extractors shows a dash, as front() on an empty list isn't allowed.
    rows += fmt::format(
        "<tr><td><b>{}</b></td><td>{}</td><td>{} <span class=\"muted small\">P{}</span></td><td><b>{}</b></td><td>{}"
        "</td><td class=\"small\">{}</td></tr>",
        html_escape(p.name), html_escape(p.planet_type), html_escape(best.name), best.tier,
        html_escape(domain::join(resources, " + ")), html_escape(resources.empty() ? "-" : resources.front()),
        lines.empty() ? std::string("<span class=\"muted\">nobody planned here</span>") : domain::join(lines, "<br>"));
  }
  if (rows.empty()) return {};
  // Shown when pi_templates_dir gives no folder; otherwise its path replaces this one.
  std::string folder = "Documents\\EVE\\PlanetaryInteractionTemplates";
  if (auto dir = pi_templates_dir()) folder = dir->string();
  std::string note;
  // An error takes precedence over the list of written files, so after a partly failed write just
  // the error is shown.
  if (!r.templates_error.empty())
    note = " <b class=\"warn\">Couldn't write templates: " + html_escape(r.templates_error) + "</b>";
  else if (!r.templates_written.empty())
    note = " <b>Written by the last scan: " + html_escape(domain::join(r.templates_written, ", ")) + ".</b>";
  const std::string body = fmt::format(
      "<p class=\"summary\">Plant the command center, upgrade it, scan the two resources, then place the template "
      "where both are bright and drag the extractor heads onto the hotspots. <span class=\"muted\">Head counts use all "
      "the command center's power grid (links budgeted at 300 km each); where they differ by one, the extra head is "
      "the template's first resource: if your scan shows that one is the stronger, move it to the other, since the "
      "weaker resource limits the product. Room left on the power bar after placing? Add another head. Pilots "
      "sharing a planet: put each colony on its own hotspots. Templates live in {}: each scan writes any the plan "
      "needs that aren't there yet (it never overwrites one). They carry every factory and launchpad route; set the "
      "two extractor → launchpad routes by hand after installing the programs.</span>{}</p><div "
      "class=\"scroll\"><table><thead><tr><th>Planet</th><th>Type</th><th>Makes</th><th>Scan for</th><th "
      "title=\"where the head counts differ by one, the extra head starts here\">Extra head on</th><th>Pilots → "
      "template</th></tr></thead><tbody>{}</tbody></table></div>",
      html_escape(folder), note, rows);
  return panel("planet-guide", false, "Planet guide",
               "what to scan for on each planet, and which template each pilot plants", body);
}

// Describes one system's terms as a single line: extraction per head with its source, export tax
// and hauling. It returns plain text, which pi_in_panel joins with the others and escapes in one
// go, so no markup may be added here.
std::string terms_sentence(const PiScanResult& r, const CandidateTerms& t, std::uint8_t cce) {
  std::string source;
  switch (t.head_source) {
    case HeadSource::user: source = "your survey"; break;
    case HeadSource::measured:
      source = fmt::format("measured from your {} here, {:.1f}-day programs",
                           domain::count_of(t.measured_extractors, "extractor", "extractors"), t.measured_days);
      break;
    case HeadSource::band: source = "estimate for its security; set your survey in Settings"; break;
  }
  // The rate comes from the domain function with the raw security and the given skill level; the
  // text below just spells out its parts.
  const double rate = domain::export_tax_rate(t.owner_tax, t.security, cce);
  const char* mark = t.tax_is_users ? ", your figure" : ", default";
  // High-sec is decided on the displayed security, so 0.46 counts as 0.5 and gets the NPC tax
  // wording, while 0.44 shows as 0.4 and doesn't.
  const std::string tax =
      displayed_security(t.security) >= 0.5
          ? fmt::format("export tax {:.1f}% (owner {:.1f}%{} + high-sec NPC 10% less Customs Code Expertise {})",
                        rate * 100, t.owner_tax * 100, mark, cce)
          : fmt::format("export tax {:.1f}% (owner's rate{}, no NPC tax outside high-sec)", rate * 100, mark);
  std::string haul;
  // A missing route is tested first, so the jump counts are used only when there is a route. With
  // self-flown jumps the trip is told in two legs, ending with the courier.
  if (!t.route_found) haul = "no route to " + r.hub_name;
  else if (t.extra_jumps == 0)
    haul = fmt::format("courier {} to {}", domain::count_of(t.hs_jumps, "high-sec jump", "high-sec jumps"), r.hub_name);
  else
    haul = fmt::format("you fly {} to high-sec, then a courier {} to {}",
                       domain::count_of(t.extra_jumps, "low/null jump", "low/null jumps"),
                       domain::count_of(t.hs_jumps, "jump", "jumps"), r.hub_name);
  return fmt::format("{}: {:.0f} raw units per head an hour ({}), {}, {}.", t.name, t.per_head, source, tax, haul);
}

// Opens with the assumptions behind the figures, then lists the planets with an input for each
// customs office's tax. Planets without a chain stay in the table, so their tax can still be
// entered.
std::string pi_in_panel(const PiScanResult& r, const PiSettings& s) {
  std::uint8_t cce = 0;
  for (const auto& p : r.pilots)
    if (p.cc_level > 0) cce = std::max(cce, p.cce_level);
  std::vector<std::string> systems;
  for (const auto& [name, sec] : r.plan_systems)
    systems.push_back(fmt::format("{} {}", html_escape(name), sec_text(sec)));
  std::vector<std::string> sentences;
  for (const auto& t : r.plan_terms) sentences.push_back(terms_sentence(r, t, cce));
  // The joined sentences and the hub name are escaped here. Fees are a fraction, so 0.045 prints
  // as 4.50%.
  std::string body = fmt::format(
      "<p class=\"summary\"><span class=\"muted\">Layouts use a level-{} command center (your best Command Center "
      "Upgrades), one extractor control unit per raw resource, averaged over a {:.0f}-day extractor program. {} {} "
      "fees {:.2f}%. Prices never above the 30-day average.</span></p>",
      r.cc_level, s.visit_days, html_escape(domain::join(sentences, " ")), html_escape(r.hub_name), r.fees * 100);
  if (!r.notes.empty())
    body += "<p class=\"summary warnc\">" + html_escape(domain::notes_text(r.notes)) +
            html_escape(seen_at_text(r.scanned_at)) + "</p>";
  std::string rows;
  for (const auto& p : r.planets) {
    // The system's own rate, used as the hint in the input. The index is checked first, and a
    // planet without matching terms falls back to 0.
    const double system_tax = p.system_index < r.plan_terms.size() ? r.plan_terms[p.system_index].owner_tax * 100 : 0.0;
    // The input is filled only when the planet has its own rate; otherwise it stays empty and the
    // placeholder shows the system's. If the system is at 10%, a planet without its own figure
    // shows a grey 10.0 and posts an empty value. The hidden id gives each tax value its planet,
    // so the two inputs must stay together.
    const std::string tax_cell = fmt::format(
        "<input type=\"hidden\" name=\"pt_id\" value=\"{}\"><input type=\"number\" name=\"pt_tax\" value=\"{}\" "
        "min=\"0\" step=\"0.5\" style=\"width:4.5em\" placeholder=\"{:.1f}\" title=\"this planet's customs office "
        "owner's tax %; empty = the system's {:.1f}%\">",
        p.planet_id, p.own_tax ? fmt::format("{:.1f}", p.owner_tax * 100) : std::string(), system_tax, system_tax);
    std::string best = "<span class=\"muted\">nothing profitable on its own</span>";
    std::string units = "-";
    std::string value = "-";
    std::string next;
    if (auto chains = chains_of(r, p.planet_id)) {
      const auto& c = chains->front();
      best = fmt::format("{} <span class=\"muted small\">P{}</span>", html_escape(c.name), c.tier);
      units = fmt_number(c.units_per_day, 1);
      value = "<b class=\"good\">" + isk(chain_net_value(c)) + "</b>";
      std::vector<std::string> others;
      // Starts at 1 because the best chain has its own column, and stops before 4, so at most
      // three runners-up are listed.
      for (std::size_t k = 1; k < chains->size() && k < 4; ++k)
        others.push_back(fmt::format("{} {}", html_escape((*chains)[k].name), isk(chain_net_value((*chains)[k]))));
      next = domain::join(others, " · ");
    }
    rows += fmt::format(
        "<tr><td><b>{}</b></td><td>{}</td><td>{}</td><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td>"
        "<td>{}</td></tr>",
        html_escape(p.name), html_escape(p.planet_type), tax_cell, best, units, value, next);
  }
  // One form encloses the table, so a single save posts the ids and taxes of all its planets, not
  // just the edited one.
  body += fmt::format(
      "<form method=\"post\" action=\"/pi/planet-tax\"><div class=\"scroll\"><table><thead><tr><th>Planet</th><th>Type"
      "</th><th title=\"each planet has its own customs office; enter its owner's rate where it differs from the "
      "system's\">Office tax %</th><th>Best on its own</th><th class=\"num\">Units/day</th><th class=\"num\">ISK/day"
      "</th><th>Next best</th></tr></thead><tbody>{}</tbody></table></div><p class=\"summary\"><button class=\"btn sm "
      "primary\">Save office taxes and rescan</button> <span class=\"muted small\">Empty uses the system's rate "
      "(Settings). High-sec adds the 10% NPC tax on top.</span></p></form>",
      rows);
  // The system names were escaped when the list was built, so the joined text can go straight into
  // the panel.
  const std::string sub =
      fmt::format("{} · {} · self-contained chains, P2 and up, one planet each", domain::join(systems, " · "),
                  domain::count_of(static_cast<std::int64_t>(r.planets.size()), "planet", "planets"));
  return panel("pi-in-system", false, "PI in " + html_escape(r.plan_name), sub, body);
}

// Lists each pilot's present colonies next to what their slots would earn on the plan's best
// chain. The value is a ceiling by simple multiplication and takes no account of pilots sharing a
// planet, which the text above the table points out.
std::string pilots_panel(const PiScanResult& r, double best_value) {
  std::string rows;
  double total = 0;
  for (const auto& p : r.pilots) {
    std::vector<std::string> colonies;
    for (const auto& c : p.colonies) {
      // A colony with a name shows it in bold. One without falls back to its planet type.
      if (!c.name.empty()) {
        colonies.push_back(fmt::format("<b>{}</b> (L{}, {})", html_escape(c.name), c.upgrade_level,
                                       domain::count_of(c.num_pins, "pin", "pins")));
      } else {
        std::string type = c.planet_type;
        // The empty check protects the access to the first letter, and the cast is needed because
        // toupper is undefined for negative char values.
        if (!type.empty()) type[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
        colonies.push_back(fmt::format("{} (L{}, {})", html_escape(type), c.upgrade_level,
                                       domain::count_of(c.num_pins, "pin", "pins")));
      }
    }
    std::string slot = "<span class=\"muted\">train Command Center Upgrades</span>";
    // A pilot at level 0 keeps the training hint and adds nothing to the total. Otherwise 6 slots
    // at 20M a day give 120M, counting occupied and free slots alike.
    if (p.cc_level > 0) {
      const double v = static_cast<double>(p.planet_slots) * best_value;
      slot = isk(v);
      total += v;
    }
    // The two numbers are colonies in use and slots available, so 4 / 6 means that two slots are
    // free.
    rows += fmt::format(
        "<tr><td><b>{}</b></td><td class=\"num\">{}</td><td class=\"num\">{} / {}</td><td>{}</td><td "
        "class=\"num\">{}</td></tr>",
        html_escape(p.name), p.cc_level, p.colonies.size(), p.planet_slots,
        colonies.empty() ? std::string("<span class=\"muted\">none</span>") : domain::join(colonies, ", "), slot);
  }
  // This has to follow the loop, as the total in the opening sentence is summed there.
  const std::string body = fmt::format(
      "<p class=\"summary\">Every planet slot on the best chain here: about <b class=\"good\">{}</b> a day. <span "
      "class=\"muted\">Pilots sharing one planet split its resources, so spread them over the {} planets.</span></p>"
      "<div class=\"scroll\"><table><thead><tr><th>Pilot</th><th class=\"num\" title=\"Command Center Upgrades: the "
      "highest command center level\">CC level</th><th class=\"num\">Colonies</th><th>Where</th><th class=\"num\">If "
      "every slot ran the best chain</th></tr></thead><tbody>{}</tbody></table></div>",
      isk(total), r.planets.size(), rows);
  return panel("your-pilots", false, "Your pilots",
               "each can run 1 + Interplanetary Consolidation planets; several pilots can share a planet", body);
}

// Lists all chains of the scan by planet type, with the money columns in the order of the sum:
// sales, export tax, hauling and what is left. It goes through chains_by_type, not through the
// planets, so a type found on several planets of one system isn't repeated.
std::string every_chain_panel(const PiScanResult& r, const PiSettings& s) {
  const std::string images = core::endpoint("images").base();
  const std::string hub = html_escape(r.hub_name);
  std::string rows;
  for (const auto& [key, chains] : r.chains_by_type) {
    // The key pairs an index into the plan's systems with a planet type.
    const auto& [system, type] = key;
    std::string where = html_escape(type);
    // The system name is added only when the plan covers more than one, as it would be the same on
    // each row otherwise. The index is checked before it is used.
    if (r.plan_systems.size() > 1 && system < r.plan_systems.size())
      where = html_escape(r.plan_systems[system].first) + " " + where;
    // Each row carries its drawing and build steps inside a closed details element, both inserted
    // as ready markup. They are built for every chain, opened or not, which makes this panel
    // heavy.
    for (const auto& c : chains)
      rows += fmt::format(
          "<tr><td>{}</td><td><img src=\"{}/types/{}/icon?size=32\" width=\"20\" height=\"20\" alt=\"\" "
          "loading=\"lazy\"> {}</td><td class=\"num\">P{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td "
          "class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\"><b "
          "class=\"good\">{}</b></td><td class=\"num\">{}</td><td class=\"muted small\">{}<br>Power grid {} / {} · CPU "
          "{} / {}<details><summary>Show layout</summary>{}{}</details></td></tr>",
          where, html_escape(images), c.product_id, html_escape(c.name), c.tier, fmt_number(c.units_per_day, 1),
          isk(c.price), isk(c.sells_for_per_day), isk(c.export_tax_per_day), isk(c.haul_per_day),
          isk(chain_net_value(c)), fmt_number(c.sold_per_day, 0), html_escape(pi_layout_summary(c, r)),
          fmt_number(c.pg_used, 0), fmt_number(c.pg_cap, 0), fmt_number(c.cpu_used, 0), fmt_number(c.cpu_cap, 0),
          pi_chain_svg(c, r), pi_build_steps(c, r, s));
  }
  // The hub name appears in two headings, so the arguments are numbered. fmt doesn't allow
  // numbered and plain braces in one format string, so a new argument needs a number too.
  const std::string body = fmt::format(
      "<div class=\"scroll\"><table class=\"sortable\"><thead><tr><th>Planet type</th><th>Product</th><th "
      "class=\"num\">Tier</th><th class=\"num\">Units/day</th><th class=\"num\">{0} price</th><th class=\"num\">Sells "
      "for/day</th><th class=\"num\">Export tax/day</th><th class=\"num\">Hauling/day</th><th "
      "class=\"num\">ISK/day</th><th class=\"num\">{0} sold/day</th><th>Layout</th></tr></thead><tbody>{1}</tbody>"
      "</table></div>",
      hub, rows);
  return panel("every-chain-by-planet-type", false, "Every chain by planet type",
               "all profitable self-contained P2+ products and the layout that fits", body);
}

}  // namespace

// Rounds to one decimal, except that a value above 0 and below 0.05 becomes 0.1. Plain rounding
// would turn 0.03 into 0.0, which reads as null-sec. Zero and negative values take the normal
// path, so -0.26 gives -0.3.
double displayed_security(double security) {
  if (security > 0 && security < 0.05) return 0.1;
  return std::round(security * 10) / 10;
}

// For callers without income readings of their own. The page uses the other overload, so that the
// HTML it keeps was drawn from the very readings it is stored with.
std::string render_pi_chain(const PiScanResult& result, const PiSettings& settings) {
  return render_pi_chain(result, settings, *read_pi_income());
}

// Joins the panels in page order and leaves the caller to decide whether to keep the text. A
// builder may return an empty string, as planet_guide does, and its panel then drops out.
std::string render_pi_chain(const PiScanResult& result, const PiSettings& settings, const PiIncomeReads& income) {
  double best_value = 0;
  // Has to come before pilots_panel, which multiplies the value filled in here by each pilot's
  // slots.
  const std::string move = best_move(result, settings, best_value);
  // The sentence is already escaped by best_move and goes in as it is; the plan's name is escaped
  // here.
  std::string out =
      fmt::format("<div class=\"lp-best pi-top\"><span class=\"muted small\">Best move in {}</span><p>{}</p></div>",
                  html_escape(result.plan_name), move);
  out += finder_panel(result, settings);
  out += planet_guide(result);
  out += pi_in_panel(result, settings);
  out += render_pi_income(result, income);
  out += panel("how-to-lay-it-out", false, "How to lay it out",
               "the best chain for each planet type here; not to scale, place it on the hotspots",
               "<div class=\"pi-layouts\">" + pi_layout_cards(result, settings) + "</div>");
  out += pilots_panel(result, best_value);
  out += every_chain_panel(result, settings);
  return out;
}

}  // namespace kestrin::app
