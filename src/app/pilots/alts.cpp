/*
 * Builds the Alts page by comparing each pilot's skill levels with the skills that a fixed list of
 * hulls requires. The hull requirements are read once per page; for each pilot they become grouped
 * hull fits, the fits become role suggestions, and these become one summary line and a list. The
 * trader role is the exception, judged from trade skills and order slots instead of hulls. The
 * hull reads and the pilot summaries share one ESI deadline. A pilot or read that fails leaves a
 * note at the top, and the rest of the page is still drawn.
 */
#include "app/pilots/alts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "app/pilot_data/pilot.hpp"
#include "app/pilots/character_page.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/parallel.hpp"
#include "core/store.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

namespace {

// The hulls the static data knows, with their skill requirements (read once per page, side by
// side, kept in ALT_HULLS order).
std::vector<HullRequirement> hull_requirements(const core::EsiClient& client) {
  const auto cache = core::open_static_cache();
  // Each task writes only the slot of its own index, so the threads need no lock and the order of
  // ALT_HULLS survives whichever read ends first.
  std::vector<std::optional<HullRequirement>> found(ALT_HULLS.size());
  core::run_side_by_side(ALT_HULLS.size(), PILOT_SUMMARY_WORKERS, [&](std::size_t i) {
    const auto& h = ALT_HULLS[i];
    auto type = market_type_by_name(h.hull);
    // A hull whose name or type record can't be found leaves its slot empty and drops out of the
    // page, instead of passing for a hull without requirements.
    if (!type) return;
    auto record = core::cached_static_get(cache, client, "/universe/types/" + std::to_string(type->first));
    if (!record) return;
    HullRequirement req{std::string(h.group), std::string(h.hull), type->first, {}};
    for (const auto& r : required_skills(*record)) req.requirements.emplace_back(r.skill_id, r.level);
    found[i] = std::move(req);
  });
  std::vector<HullRequirement> out;
  for (auto& req : found) {
    if (req) out.push_back(std::move(*req));
  }
  return out;
}

// Checks one pilot against the hulls, keeping for each the requirements not met, in the order the
// requirements came. A hull with nothing missing counts as flyable later on.
GroupedHullFits hull_fits(const core::EsiClient& client, const std::vector<HullRequirement>& hulls,
                          const PilotSummary& s) {
  GroupedHullFits groups;
  for (const auto& h : hulls) {
    std::vector<std::int64_t> ids;
    for (const auto& [skill, level] : h.requirements) ids.push_back(skill);
    auto names = lookup_names(client, ids);
    HullFit fit{h.hull, h.group, h.type_id, {}};
    for (const auto& [skill, level] : h.requirements) {
      auto have = s.skill_levels.find(skill);
      // A skill the pilot doesn't have counts as level 0, so it is missing for any requirement of
      // level 1 or more.
      if ((have == s.skill_levels.end() ? 0 : have->second) < level) {
        fit.missing.push_back({name_or_id(names, skill), level});
      }
    }
    add_hull_fit(groups, std::move(fit));
  }
  return groups;
}

}  // namespace

// Appends the fit to its group, opening the group at the end when it is new. The search is linear
// because the groups must keep the order of first appearance, which a map would lose.
void add_hull_fit(GroupedHullFits& groups, HullFit fit) {
  auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == fit.group; });
  if (it == groups.end()) {
    groups.emplace_back(fit.group, std::vector<HullFit>{});
    // emplace_back may have moved the elements, so the iterator is taken afresh.
    it = std::prev(groups.end());
  }
  it->second.push_back(std::move(fit));
}

// Picks the hulls that count for a role and words the result. An absent `groups` means every group
// and an absent `hulls` means every name; when both are given, a hull must pass both. The role is
// useful as soon as one candidate has no missing skill.
RoleSuggestion evaluate_hull_role(std::string_view id, std::string_view label, std::string_view description,
                                  const GroupedHullFits& fits, const std::optional<std::vector<std::string>>& groups,
                                  const std::optional<std::set<std::string>>& hulls) {
  RoleSuggestion out{std::string(id), std::string(label), std::string(description), "", false};
  // These point into `fits`, which must not change while they are in use.
  std::vector<const HullFit*> candidates;
  auto take = [&](const std::vector<HullFit>& list) {
    for (const auto& f : list) {
      if (!hulls || hulls->contains(f.hull)) candidates.push_back(&f);
    }
  };
  if (groups) {
    // The caller's group order comes first here, and it decides which candidate is at the front
    // when none can be flown.
    for (const auto& g : *groups) {
      for (const auto& [name, list] : fits) {
        if (name == g) take(list);
      }
    }
  } else {
    for (const auto& [name, list] : fits) take(list);
  }
  std::vector<std::string> flyable;
  for (const HullFit* f : candidates) {
    if (f->missing.empty()) flyable.push_back(f->hull);
  }
  if (!flyable.empty()) {
    std::sort(flyable.begin(), flyable.end());
    // Up to four names are written out; with six flyable hulls the text gives the first four by
    // name and "+2".
    if (flyable.size() <= 4) {
      out.detail = fmt::format("Can fly {}.", domain::join(flyable, ", "));
    } else {
      std::vector<std::string> first(flyable.begin(), flyable.begin() + 4);
      out.detail = fmt::format("Can fly {} +{}.", domain::join(first, ", "), flyable.size() - 4);
    }
    out.useful = true;
  } else if (!candidates.empty()) {
    // The first candidate speaks for the role, whichever hull lacks the fewest skills, and at most
    // three of its missing skills are named, as in "Noctis needs" followed by skill and level
    // pairs.
    const HullFit* f = candidates.front();
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < f->missing.size() && i < 3; ++i) {
      parts.push_back(fmt::format("{} {}", f->missing[i].skill, f->missing[i].level));
    }
    out.detail = fmt::format("{} needs {}.", f->hull, domain::join(parts, ", "));
  } else {
    out.detail = "No suitable hull found.";
  }
  return out;
}

// Gives the five roles in a fixed order, four judged by hulls and the trader by its order slots.
// The ids matter to the caller: render_alts_page finds the trader's row by "trader".
std::vector<RoleSuggestion> suggest_alt_roles(const GroupedHullFits& fits, const domain::SkillLevels& trade_skills) {
  std::set<std::string> battleships;
  for (auto b : MISSION_BATTLESHIPS) battleships.insert(std::string(b));
  std::vector<RoleSuggestion> out;
  // Chosen by hull name, because the Noctis shares the group "Combat" with the mission
  // battleships; choosing by group would let those in as well.
  out.push_back(
      evaluate_hull_role("salvager", "Salvager",
                         "Loots and salvages your main's L4 wrecks: extra ISK per mission without slowing it down.",
                         fits, std::nullopt, std::set<std::string>{"Noctis"}));
  out.push_back(evaluate_hull_role(
      "hauler", "Safe hauler",
      "Moves loot and trade stock to and from your trade hub without risking it in an easy gank target.", fits,
      std::vector<std::string>{"Deep Space Transport", "Blockade Runner"}, std::nullopt));
  out.push_back(evaluate_hull_role("mission", "Second mission runner",
                                   "Runs L4s too (or blitzes them) for a second income stream.", fits, std::nullopt,
                                   battleships));
  out.push_back(evaluate_hull_role(
      "scout", "Scout", "Scouts the gank systems and gate camps on your route before you move anything expensive.",
      fits, std::vector<std::string>{"Covert Ops"}, std::nullopt));
  auto fees = domain::trade_fee_model(trade_skills, {}, domain::TRADE_HUBS[0]);
  // The trader is useful from 100 order slots up; 99 is not enough.
  out.push_back({"trader", "Second trader", "More order slots at your trade hub: more items flipping at once.",
                 fmt::format("{} order slots, broker {:.2f}% (before standings), sales tax {:.2f}%.", fees.order_slots,
                             fees.broker_pct, fees.sales_tax_pct),
                 fees.order_slots > 99});
  return out;
}

// Being the main wins over any suggestion. Otherwise the useful labels are joined in lower case:
// "Safe hauler" and "Scout" give "Useful now as a safe hauler, scout."
std::string alt_role_line(const std::vector<RoleSuggestion>& suggestions, bool main) {
  if (main) return "Your main.";
  std::vector<std::string> useful;
  for (const auto& s : suggestions) {
    if (s.useful) useful.push_back(domain::to_lower_ascii(s.label));
  }
  if (!useful.empty()) return fmt::format("Useful now as a {}.", domain::join(useful, ", "));
  return "No supporting role yet.";
}

std::string render_alts_page() {
  auto pilots = core::stored_pilots();
  if (!pilots) return panel_html("Alts", "<p>Couldn't open the character file.</p>");
  auto client = core::public_esi_client();
  if (!client) {
    return panel_html("Alts",
                      "<p>" + page_text_html(with_cause("Couldn't reach ESI.", client.error().message)) + "</p>");
  }
  // One deadline covers the hull reads through the client and the summaries below, so the two
  // together can't take a full allowance each.
  const auto deadline = core::page_esi_deadline();
  client->deadline = deadline;
  const auto hulls = hull_requirements(*client);
  std::string body;
  // Why a part of a pilot couldn't be read, each text once.
  std::vector<std::string> notes;
  auto note = [&](std::string text) { add_note_once(notes, std::move(text)); };
  // Pilots that couldn't be read at all, said once per cause above the others.
  std::vector<std::string> unread;
  const auto summaries = shared_pilot_summaries_of(**pilots, deadline);
  for (std::size_t i = 0; i < summaries->size(); ++i) {
    // Summaries come in the order of the pilots asked for, so the same index gives the pilot's
    // name and main flag even when its read failed.
    const auto& c = (**pilots)[i];
    const auto& read = (*summaries)[i];
    if (!read) {
      unread.push_back(domain::pilot_line(c.name, read.error()));
      continue;
    }
    // The pointer is good for the whole pass, since `summaries` holds the list and the list shares
    // ownership of each summary.
    const PilotSummary* s = read->get();
    // Skills never read give no role: every hull would read as out of reach, the trader as a beginner.
    if (!s->skills_read) {
      if (auto reason = unread_reason(*s, "/skills")) note(domain::pilot_line(s->name, *reason));
      body += fmt::format("<h3>{}</h3><p class=\"muted\">{}</p>", html_escape(s->name), SKILLS_UNREAD);
      continue;
    }
    auto fits = hull_fits(*client, hulls, *s);
    auto trade = trade_skill_levels(s->skill_levels, *client);
    auto roles = suggest_alt_roles(fits, trade.value_or(domain::SkillLevels{}));
    if (!trade) {
      // The trader's slots and fees would be a beginner's: the row says why it has none.
      note(std::string(TRADE_SKILLS_UNREAD) + ": " + trade.error());
      // This has to run before alt_role_line below, which reads `useful` and would otherwise be
      // able to name the trader in the summary line.
      for (auto& r : roles) {
        if (r.id != "trader") continue;
        r.detail = std::string(TRADE_SKILLS_UNREAD) + ".";
        r.useful = false;
      }
    }
    body += fmt::format("<h3>{}</h3><p>{}</p><ul>", html_escape(s->name), html_escape(alt_role_line(roles, c.main)));
    for (const auto& r : roles) {
      body += fmt::format("<li class=\"{}\"><b>{}</b> — {}</li>", r.useful ? "good" : "", html_escape(r.label),
                          html_escape(r.detail));
    }
    body += "</ul>";
  }
  // Pilots that couldn't be read go first, then the partial failures.
  unread.insert(unread.end(), notes.begin(), notes.end());
  return panel_html("What each alt is for", note_paragraphs(unread, "bad small") + body);
}

}  // namespace kestrin::app
