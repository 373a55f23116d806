/*
 * Builds the Fittings screen as HTML text and keeps the last posted fit in a setting. The page
 * reads that setting back, runs the fit through calculate_fit unless its text is blank, and shows
 * the statistics, or the error, beside the form. The setting is the only link between posting a
 * fit and showing it, so save_last_fit has to run before render_fittings_page for a new fit to
 * appear. Small helpers return one row or paragraph each, and render_fit_stats joins them in
 * display order.
 */
#include "app/fitting/fitting_page.hpp"

#include <fmt/format.h>

#include <cmath>

#include "app/readmodel/pilot_list.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/html.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

namespace {

constexpr std::string_view BREAK = "\n        ";

constexpr std::string_view PASTE_HINT =
    "<p class=\"muted\">Paste a fit: in game, open the fitting window and use Copy to clipboard (EFT format), or "
    "export from Pyfa.</p>";

// These sentences state the assumptions behind the numbers, so they have to change together with
// the calculation's rules.
constexpr std::string_view STATS_NOTE =
    "<p class=\"muted small\">EHP is against even damage across the four types. Modules with an active effect "
    "(hardeners, propulsion, repairers, weapons) count as active; /offline ones as offline. Capacitor: steady use of "
    "every active module (cap boosters, neutralisers aimed at you, and remote help left out). DPS is sustained, "
    "reloads left out; drones as many as bandwidth and your active-drone limit allow.</p>";

// Seven columns, which tank_row and the Total row must fill in this order. The table is left open
// here; render_fit_stats adds the body and closes it.
constexpr std::string_view TANK_HEAD =
    "<table><thead><tr><th></th><th class=\"num\">HP</th><th class=\"num\">EM</th><th class=\"num\">Thermal</th><th "
    "class=\"num\">Kinetic</th><th class=\"num\">Explosive</th><th class=\"num\">EHP</th></tr></thead>";

// A number with a fixed count of decimals, as the page shows it (NaN as "NaN").
std::string fixed(double v, int decimals) {
  // The format library would print "nan" in lower case, so NaN is answered before it gets there.
  if (std::isnan(v)) return "NaN";
  return fmt::format("{:.{}f}", v, decimals);
}

// The mark follows r.over and not the printed numbers: a use of 100.04 against an output of 100
// prints as "100.0 / 100.0" and is still marked when over is set. The name and unit go in
// unescaped, so they must be plain literals.
std::string resource_row(std::string_view name, const domain::ResourceUse& r, std::string_view unit) {
  return fmt::format("<tr><td>{}</td><td class=\"num {}\">{} / {} {}</td></tr>", name, r.over ? "bad" : "",
                     fixed(r.used, 1), fixed(r.output, 1), unit);
}

// The resistances are expected as percentages already and are not scaled here: 62.5 prints as
// "62.5%".
std::string tank_row(std::string_view name, const domain::TankLayer& t) {
  return fmt::format(
      "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}%</td><td class=\"num\">{}%</td><td "
      "class=\"num\">{}%</td><td class=\"num\">{}%</td><td class=\"num\"><b>{}</b></td></tr>",
      name, fmt_number(t.hp, 0), fixed(t.em, 1), fixed(t.thermal, 1), fixed(t.kinetic, 1), fixed(t.explosive, 1),
      fmt_number(t.ehp, 0));
}

// Missing skills change only this paragraph; the statistics are shown either way. Gunnery at level
// 5 and Drones at level 3 missing reads "needs: Gunnery 5, Drones 3".
std::string skills_paragraph(const FitReport& report) {
  const std::string who = html_escape(report.pilot_name);
  if (report.stats.missing.empty()) return fmt::format("<p class=\"good\"><b>{}</b> can fly this fit.</p>", who);
  std::vector<std::string> needs;
  for (const auto& m : report.stats.missing) needs.push_back(fmt::format("{} {}", html_escape(m.name), m.level));
  return fmt::format(
      "<p class=\"bad\"><b>{}</b> needs: {}</p><p class=\"muted small\">The numbers below use {}'s current skills "
      "anyway.</p>",
      who, domain::join(needs, ", "), who);
}

// Only one of the two outcomes is read: stable_percent when cap.stable is set, lasts_secs
// otherwise.
std::string capacitor_paragraph(const domain::CapacitorStats& cap) {
  std::string outcome;
  if (cap.stable) {
    outcome = fmt::format("<b class=\"good\">Stable at {}%</b>", fixed(cap.stable_percent, 0));
  } else {
    const auto [minutes, seconds] = domain::minutes_and_seconds(cap.lasts_secs);
    outcome = fmt::format("<b class=\"bad\">Lasts {}m {}s</b>", minutes, seconds);
  }
  return fmt::format(
      "<h3>Capacitor</h3><p>{} <span class=\"muted small\">{} GJ, recharges in {} s; uses {} GJ/s, peak recharge {} "
      "GJ/s</span></p>",
      outcome, fixed(cap.capacity, 0), fixed(cap.recharge_secs, 0), fixed(cap.usage, 1), fixed(cap.peak, 1));
}

std::string damage_paragraph(const domain::DamageStats& d) {
  const double total = d.total();
  // Written as a negation so that a NaN total takes this branch too; a plain total <= 0.0 would
  // let it through.
  if (!(total > 0.0))
    return "<h3>Damage</h3><p class=\"muted small\">No loaded weapons or drones that deal damage.</p>";
  std::vector<std::string> parts;
  // A source without damage is left out of the list: turrets 210, missiles 0 and drones 90 give
  // "turrets 210 · drones 90".
  if (d.turrets > 0.0) parts.push_back("turrets " + fixed(d.turrets, 0));
  if (d.missiles > 0.0) parts.push_back("missiles " + fixed(d.missiles, 0));
  if (d.drones > 0.0) parts.push_back("drones " + fixed(d.drones, 0));
  return fmt::format(
      "<h3>Damage</h3><p><b>{} DPS</b> <span class=\"muted small\">{} · volley {}</span></p><p class=\"small\">EM {} · "
      "Thermal {} · Kinetic {} · Explosive {}</p>",
      fixed(total, 0), domain::join(parts, " · "), fixed(d.volley, 0), fixed(d.em, 0), fixed(d.thermal, 0),
      fixed(d.kinetic, 0), fixed(d.explosive, 0));
}

// When the stored value is neither "all5" nor a listed pilot's id, no option is marked and the
// browser shows the first one, All skills V. The statistics are still computed for the stored
// value.
std::string pilot_options(std::string_view stored) {
  std::string out = fmt::format("<option value=\"all5\"{}>All skills V</option>", stored == "all5" ? " selected" : "");
  for (const auto& row : load_pilot_rows()) {
    // The id becomes text because the setting holds the selector's value as it was posted.
    const std::string id = std::to_string(row.character_id);
    out +=
        fmt::format("<option value=\"{}\"{}>{}</option>", id, id == stored ? " selected" : "", html_escape(row.name));
  }
  return out;
}

}  // namespace

std::string render_fit_stats(const FitReport& report) {
  const domain::FitStats& s = report.stats;
  std::string out = fmt::format("<h3>{} <span class=\"muted small\">{}</span></h3>", html_escape(s.ship_name),
                                html_escape(s.fit_name));
  // Unknown names don't stop the calculation; they are listed so the reader knows the numbers
  // leave them out.
  if (!s.not_recognised.empty()) {
    out +=
        "<p class=\"warnc\">Not recognised (left out): " + html_escape(domain::join(s.not_recognised, ", ")) + "</p>";
  }
  out += skills_paragraph(report);
  out += BREAK;
  out += "<table><tbody>";
  out += resource_row("CPU", s.cpu, "tf");
  out += resource_row("Powergrid", s.powergrid, "MW");
  out += resource_row("Calibration", s.calibration, "");
  out += "</tbody></table>";
  out += BREAK;
  out += TANK_HEAD;
  out += BREAK;
  out += "<tbody>";
  out += tank_row("Shield", s.shield);
  out += tank_row("Armor", s.armor);
  out += tank_row("Hull", s.hull);
  // The colspan covers the four resistance columns, which have no total, so the row still fills
  // seven columns.
  out += fmt::format(
      "<tr class=\"total\"><td><b>Total</b></td><td class=\"num\">{}</td><td colspan=\"4\"></td><td "
      "class=\"num\"><b>{}</b></td></tr>",
      fmt_number(s.total_hp, 0), fmt_number(s.total_ehp, 0));
  out += "</tbody></table>";
  out += BREAK;
  out += capacitor_paragraph(s.capacitor);
  out += damage_paragraph(s.damage);
  out += BREAK;
  out += STATS_NOTE;
  return out;
}

// The error passes through unescaped, so whoever puts it in a page has to turn it into HTML first.
std::expected<std::string, std::string> fit_stats(std::string_view eft_text, std::string_view pilot) {
  auto report = calculate_fit(eft_text, pilot);
  if (!report) return std::unexpected(report.error());
  return render_fit_stats(*report);
}

// A pilot stored as empty text is still text and stays empty; only a missing or non-text one
// leaves the default of LastFit in place.
LastFit read_last_fit(const nlohmann::json& stored) {
  LastFit out;
  if (!stored.is_object()) return out;
  if (auto it = stored.find("eft"); it != stored.end() && it->is_string()) out.eft = it->get<std::string>();
  if (auto it = stored.find("pilot"); it != stored.end() && it->is_string()) out.pilot = it->get<std::string>();
  return out;
}

// Here nullopt means the fit was stored and text means it wasn't, the reverse of the std::expected
// results above.
std::optional<std::string> save_last_fit(std::string_view eft_text, std::string_view pilot) {
  nlohmann::json value = nlohmann::json::object();
  value["eft"] = std::string(eft_text);
  value["pilot"] = std::string(pilot);
  if (auto saved = save_pref(FITTING_LAST_KEY, value); !saved) return saved.error();
  return std::nullopt;
}

// Only the inputs are kept, so the statistics are computed again each time the page is rendered.
std::string render_fittings_page() {
  const LastFit last = read_last_fit(pref_json(FITTING_LAST_KEY));
  std::string stats;
  // Trimming only decides whether there is a fit at all; the text goes to the calculation and back
  // into the form as stored.
  if (domain::trim_unicode(last.eft).empty()) {
    stats = PASTE_HINT;
  } else if (auto html = fit_stats(last.eft, last.pilot)) {
    stats = std::move(*html);
  } else {
    stats = error_html(html.error());
  }
  std::string out =
      "<div class=\"fit-page\"><section class=\"panel fit\"><header><h2>Fit</h2></header><div class=\"body\">";
  out += BREAK;
  out += "<form method=\"post\" action=\"/fittings/calc\">";
  out +=
      "\n          <textarea name=\"eft\" rows=\"14\" placeholder=\"[Rifter, My Rifter]&#10;Damage Control II&#10;...\">";
  // Unescaped, a "</textarea>" inside the pasted text would end the box early.
  out += html_escape(last.eft);
  out += "</textarea>";
  out += "\n          <p><label>Pilot <select name=\"pilot\">";
  out += pilot_options(last.pilot);
  out += "</select></label> <button class=\"btn sm primary\">Calculate</button></p>";
  out += BREAK;
  out += "</form></div></section>";
  out += BREAK;
  out +=
      "<section class=\"panel\"><header><h2>Stats</h2><span class=\"sub\">computed from CCP's data</span></header><div "
      "class=\"scroll body\">";
  // This is finished HTML from one of the three branches above; escaping it here would show the
  // tags as text.
  out += stats;
  out += "</div></section></div>";
  return out;
}

}  // namespace kestrin::app
