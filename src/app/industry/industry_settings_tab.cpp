/*
 * Builds the Settings tab as one HTML string, top to bottom, from two sources: the stored
 * settings, read afresh on each call, and the last scan, which may be null. The settings fill the
 * form fields; the scan supplies the hub name and the remarks about what was applied. Nothing is
 * saved here: the form posts to /industry/settings. Text from the scan and the hub list is escaped
 * before it is inserted, because fmt inserts it as it is.
 */
#include "app/industry/industry_settings_tab.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "app/readmodel/industry_settings.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/web/html.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {
namespace {

// The first of each pair is the value the form posts and is matched against the stored setting, so
// changing one makes an already stored choice match nothing. The second is only the label.
constexpr std::pair<std::string_view, std::string_view> FACILITIES[] = {
    {"npc", "None (NPC station)"}, {"raitaru", "Raitaru"}, {"azbel", "Azbel"}, {"sotiyo", "Sotiyo"}};
constexpr std::pair<std::string_view, std::string_view> RIGS[] = {{"none", "None"}, {"t1", "T1"}, {"t2", "T2"}};

// Taking the table by array reference lets N be deduced. With RIGS and "t1", only the T1 option
// gets " selected". A chosen value that matches no entry selects none, and the browser then shows
// the first one, so the neutral choice must stay first. Values and labels aren't escaped, so
// tables must hold plain text.
template <std::size_t N>
std::string options(const std::pair<std::string_view, std::string_view> (&table)[N], std::string_view chosen) {
  std::string out;
  for (const auto& [value, label] : table)
    out += fmt::format("<option value=\"{}\"{}>{}</option>", value, value == chosen ? " selected" : "", label);
  return out;
}

}  // namespace

std::string render_industry_settings_tab(const IndustryScan* scan) {
  // Holds its own copy of the name, so nothing below depends on how long the loader's result
  // lives. The user database is asked only when there is no scan.
  const std::string hub_name(scan ? scan->market_hub.name : load_market_hub(core::user_db_path()).name);
  const IndustrySettings s = load_industry_settings();

  std::string hubs;
  for (const auto& hub : domain::TRADE_HUBS)
    hubs += fmt::format("<option value=\"{}\"{}>{}</option>", hub.station_id,
                        hub.station_id == s.buy_hub ? " selected" : "", html_escape(hub.station_name));

  // The station an empty field stands for, when the last scan took it from the jobs: with a
  // build station set, or none but the hub's, the scan didn't look at where you built.
  std::string job_station;
  std::string ending;
  if (scan) {
    const bool from_jobs = s.home < 1 && scan->home_station != scan->market_hub.station_id;
    // A station without a known name leaves job_station empty, and the note then reads on without
    // the bracket.
    if (auto it = scan->names.find(scan->home_station); from_jobs && it != scan->names.end()) {
      job_station = " (" + html_escape(it->second) + ")";
    }
    const auto& b = scan->bonus;
    // Exactly 1.0 in all three factors means no bonus; one differing factor is enough to list them
    // all. Factors of 0.99, 0.85 and 0.97 read "materials x0.9900, job time x0.850, job fee
    // x0.97".
    if (b.material != 1.0 || b.time != 1.0 || b.cost != 1.0)
      ending = fmt::format(" The last scan used: materials x{:.4f}, job time x{:.3f}, job fee x{:.2f}.", b.material,
                           b.time, b.cost);
    else ending = " The last scan built at NPC-station rates.";
  }
  const std::string hub = html_escape(hub_name);

  std::string out = R"(<section class="panel"><header><h2>Industry settings</h2></header><div class="body">)";
  out += R"(<form method="post" action="/industry/settings" class="settings-form">)";
  // A home below 1 means no station is set; the empty value lets the placeholder show instead of a
  // number.
  out += fmt::format(
      R"(<label>Build station id <input type="text" name="home" placeholder="from your jobs" value="{}"></label>)",
      s.home >= 1 ? std::to_string(s.home) : std::string());
  out += fmt::format(R"(<label>Materials hub <select name="buy_hub">{}</select></label>)", hubs);
  out += fmt::format(
      R"(<label>Courier ISK per jump <input type="number" name="per_jump" step="50000" value="{:.0f}"></label>)",
      s.per_jump);
  out += fmt::format(R"(<label>Usual load (m³) <input type="number" name="load_m3" step="500" value="{:.0f}"></label>)",
                     s.load_m3);
  out += fmt::format(
      R"(<label>Collateral cap per contract <input type="number" name="collateral_cap" step="100000000" value="{:.0f}"></label>)",
      s.collateral_cap);
  out += fmt::format(
      R"(<label>Own hauler ISK per m³ <input type="number" name="own_per_m3" step="10" value="{}"></label>)",
      s.own_per_m3);
  // The share is stored as a fraction and shown as a percentage: 0.05 becomes 5.
  out += fmt::format(
      R"(<label>Share of {} volume (%) <input type="number" name="share_pct" min="1" max="100" value="{:.0f}"></label>)",
      hub, s.share * 100.0);
  out += fmt::format(
      R"(<label title="Only used when the build station is a player structure">Structure <select name="facility">{}</select></label>)",
      options(FACILITIES, s.facility));
  out += fmt::format(R"(<label>Material rig <select name="me_rig">{}</select></label>)", options(RIGS, s.me_rig));
  out += fmt::format(R"(<label>Time rig <select name="te_rig">{}</select></label>)", options(RIGS, s.te_rig));
  out += fmt::format(
      R"(<label title="The structure owner's industry tax">Structure tax (%) <input type="number" name="structure_tax_pct" min="0" max="50" step="0.1" value="{}"></label>)",
      s.structure_tax * 100.0);
  out += "<button>Save and rescan</button></form>";
  // The arguments are numbered because the hub appears twice, and fmt doesn't allow numbered and
  // plain braces in one string. job_station and ending bring their own leading space, so an empty
  // one leaves no gap.
  out += fmt::format(
      "<p class=\"muted small\">Build station: empty uses the NPC station of your newest manufacturing job{1}, or the {0} "
      "trade hub station when you have none. The courier rate is what you pay per high-sec jump from the materials hub "
      "to {0}; your contracts on the Ledger show what you've actually paid. Own hauler 0 means you fly that leg "
      "yourself. Structure and rigs apply when the build station is a player structure: an engineering complex saves "
      "1% materials and 15/20/30% time (Raitaru/Azbel/Sotiyo) and 3/4/5% of the job fee; material rigs save 2% (T1) or "
      "2.4% (T2), time rigs 20%/24%, both x1.9 in low-sec and x2.1 in null-sec or wormholes.{2}</p>",
      hub, job_station, ending);
  out += "</div></section>";
  return out;
}

}  // namespace kestrin::app
