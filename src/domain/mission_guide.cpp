/*
 * Turns the wikitext of one mission page into a MissionGuide and ranks the NPC rows of its tables
 * for fighting. Parsing works on a copy of the page: the details and briefing calls are read and
 * cut out, then table heads and rows are swapped for markers delimited by NUL bytes, while their
 * parsed values wait in two vectors that the markers index. Rows must be attached to their heads
 * before the remaining lines are sorted into sections, because the sections copy the groups.
 * Ranking and hints depend on nothing but the parsed row.
 */
#include "domain/mission_guide.hpp"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "domain/mission_wikitext.hpp"
#include "domain/text.hpp"
#include "domain/unicode_case.hpp"

namespace kestrin::domain {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr char NUL = '\0';

bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Returns text.size() when only whitespace is left, so the position has to be compared with the
// size before it is read.
std::size_t skip_ascii_ws(std::string_view text, std::size_t i) {
  while (i < text.size() && is_ascii_ws(text[i])) ++i;
  return i;
}

// The page text without the bytes the working copy uses as markers (NUL and U+0001), so no
// page can forge a group or row marker.
std::string without_marker_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\0' && c != '\x01') out += c;
  }
  return out;
}

// The positions belong to the text the call was found in. Once something is cut, calls found
// earlier no longer fit, so the parser searches again before its next cut.
void cut_call(std::string& text, const TemplateCall& call) { text.erase(call.start, call.end - call.start); }

// "\0G{index}\0": the index of a group marker line.
std::optional<std::size_t> group_marker_index(std::string_view t) {
  // The shortest whole marker has four characters: NUL, G, one digit, NUL. With index 12 the text
  // has 5 characters, and the digits are the 5 - 3 = 2 characters from position 2.
  if (t.size() < 4 || t[0] != NUL || t[1] != 'G' || t.back() != NUL) return std::nullopt;
  std::string_view digits = t.substr(2, t.size() - 3);
  std::size_t index = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Stops before the multiplication could wrap around, since a wrapped index might name an
    // existing group.
    if (index > (npos - 9) / 10) return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index;
}

// The line feeds give the marker a line of its own even when the head stood in the middle of one;
// group_marker_index accepts nothing but a whole trimmed line.
std::string group_marker(std::size_t index) { return fmt::format("\n{}G{}{}\n", NUL, index, NUL); }

// Step 4: every "NPCTableHead" call whose text holds no brace becomes a group marker line.
std::string mark_table_heads(const std::string& text, std::vector<NpcGroup>& heads) {
  const std::string_view t = text;
  std::size_t s = t.find("{{");
  if (s == npos) return text;
  NextFinder close(t, "}}");
  NextFinder brace(t, "{}", true);
  std::string out;
  out.reserve(t.size());
  std::size_t copied = 0;
  for (; s != npos; s = t.find("{{", s + 1)) {
    auto [matched, after] = match_template_name(t, skip_ascii_ws(t, s + 2), "NPCTableHead");
    if (!matched) continue;
    const std::size_t bar = skip_ascii_ws(t, after);
    if (bar >= t.size() || t[bar] != '|') continue;
    const std::size_t c = close.from(bar + 1);
    // The closing braces themselves start at c, so a brace position below c means one inside the
    // head. Such a call stays in the text unchanged.
    if (c == npos || brace.from(bar + 1) < c) continue;
    out.append(t.substr(copied, s - copied));
    out += group_marker(heads.size());
    heads.push_back(NpcGroup{clean_wiki_markup(t.substr(bar + 1, c - bar - 1)), {}});
    copied = c + 2;
    // The loop step adds one more, so the search resumes at c + 2, right behind the closing braces
    // and level with what was copied.
    s = c + 1;
  }
  out.append(t.substr(copied));
  return out;
}

// Case and surrounding whitespace don't matter, so " Yes " counts. Any other value, the empty one
// included, is a no.
bool says_yes(std::string_view value) {
  const std::string v = to_lower_unicode(trim_unicode(value));
  return v == "1" || v == "y" || v == "true" || v == "yes";
}

// A row value with any marker byte taken out (a value can hold a group marker when a head
// stood inside a row call), so nothing but whole markers ever carries a NUL.
std::string row_value(std::string_view markup) { return without_marker_bytes(clean_wiki_markup(markup)); }

NpcRow read_table_row(const TemplateCall& call) {
  auto params = split_template_params(call.params);
  // Cells the call leaves out become empty strings, which keeps the three reads below in range.
  params.positional.resize(std::max<std::size_t>(params.positional.size(), 3));
  auto named = [&](const char* key) -> std::string {
    auto it = params.named.find(key);
    return it == params.named.end() ? std::string() : row_value(it->second);
  };
  NpcRow row;
  row.cell1 = row_value(params.positional[0]);
  row.cell2 = row_value(params.positional[1]);
  row.cell3 = row_value(params.positional[2]);
  row.ewar = named("ewar");
  row.trigger = named("trigger");
  if (auto it = params.named.find("point"); it != params.named.end()) row.point = says_yes(it->second);
  std::vector<std::string_view> notes;
  // Notes come from the raw parameters and not from the named map, so several "cargo" and "note"
  // values all survive, in the order they were written.
  for (const auto& raw : call.params) {
    std::string_view p = raw;
    std::size_t eq = p.find('=');
    if (eq == npos) continue;
    std::string_view key = trim_unicode(p.substr(0, eq));
    if (key == "cargo" || key == "note") notes.push_back(trim_unicode(p.substr(eq + 1)));
  }
  row.notes = row_value(join(notes, " "));
  return row;
}

// Step 5: every "NPCTableRow" call becomes a row marker "\0R{index}\0". The rows themselves are
// kept beside the text, so a value holding a line feed stays whole and in its table.
std::string mark_table_rows(const std::string& text, std::vector<NpcRow>& rows) {
  const auto calls = find_templates(text, "NPCTableRow");
  if (calls.empty()) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& call : calls) {
    out.append(text, copied, call.start - copied);
    // The index is the row's place in the vector, so it must be written before the push. No line
    // feeds are added: several rows may share a line, and collect_rows reads them all.
    out += fmt::format("{}R{}{}", NUL, rows.size(), NUL);
    rows.push_back(read_table_row(call));
    copied = call.end;
  }
  out.append(text, copied);
  return out;
}

// The lines of a text split at line feeds, a carriage return before a line feed dropped; no
// empty last line.
std::vector<std::string_view> text_lines(std::string_view text) {
  // The parts are views into the text, which must outlive them. Blank lines inside the text are
  // kept as empty views: "a\r\n\nb\n" gives "a", "" and "b".
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == npos) {
      out.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = lf + 1;
  }
  return out;
}

// Step 6: rows join the group whose head stands before them (until the table's "|}" or the
// next head); row lines and table ends are dropped, every other line is kept.
std::vector<std::string_view> collect_rows(std::string_view text, std::vector<NpcGroup>& heads,
                                           const std::vector<NpcRow>& rows) {
  std::vector<std::string_view> kept;
  std::size_t current = npos;  // no group
  for (std::string_view line : text_lines(text)) {
    std::string_view t = trim_unicode(line);
    if (auto g = group_marker_index(t)) {
      // An index beyond the known heads leaves no open group, so the rows that follow are not
      // attached to an unrelated table.
      current = *g < heads.size() ? *g : npos;
      kept.push_back(line);
      continue;
    }
    if (t.find(NUL) != npos) {
      bool marker = false;
      for (std::size_t k = t.find(NUL); k != npos; k = t.find(NUL, k + 1)) {
        // This NUL doesn't open a row marker; the search goes on from the next character.
        if (k + 1 >= t.size() || t[k + 1] != 'R') continue;
        marker = true;
        std::size_t close = t.find(NUL, k + 2);
        if (close == npos) break;
        if (auto index = parse_i64_strict(t.substr(k + 2, close - k - 2));
            index && *index >= 0 && static_cast<std::size_t>(*index) < rows.size() && current != npos) {
          // Rows met while no group is open are not stored, though their line still counts as a
          // row line and is dropped.
          heads[current].rows.push_back(rows[static_cast<std::size_t>(*index)]);
        }
        // Continues behind the closing NUL, so it isn't taken for the start of another marker.
        k = close;
      }
      if (marker) continue;
    }
    if (t.starts_with("|}")) {
      current = npos;
      continue;
    }
    kept.push_back(line);
  }
  return kept;
}

// A heading "== Title ==" (two to six '=' on both ends): its level.
unsigned heading_level(std::string_view t) {
  if (t.size() < 5 || t[0] != '=') return 0;
  std::size_t n = 0;
  while (n < t.size() && t[n] == '=') ++n;
  // A line shorter than both runs together is no heading: "=====" has n = 5 but would need at
  // least 10 characters. This also keeps the title length in build_sections from going below zero.
  if (n < 2 || n > 6 || t.size() < 2 * n) return 0;
  for (std::size_t k = t.size() - n; k < t.size(); ++k) {
    if (t[k] != '=') return 0;
  }
  return static_cast<unsigned>(n);
}

// Step 7: the kept lines as sections; the first one is the lead-in before any heading.
std::vector<GuideSection> build_sections(const std::vector<std::string_view>& lines,
                                         const std::vector<NpcGroup>& heads) {
  // The lead-in section exists even for an empty page, so sections.back() and the later
  // sections.front() are valid.
  std::vector<GuideSection> sections(1);
  sections[0].level = 1;
  for (std::string_view line : lines) {
    std::string_view t = trim_unicode(line);
    if (unsigned n = heading_level(t)) {
      GuideSection section;
      section.title = clean_wiki_markup(trim_unicode(t.substr(n, t.size() - 2 * n)));
      section.level = n;
      sections.push_back(std::move(section));
      continue;
    }
    if (auto g = group_marker_index(t)) {
      // Copies the group, so its rows must already have been collected.
      if (*g < heads.size()) sections.back().groups.push_back(heads[*g]);
      continue;
    }
    // Table openings and ends, double-underscore switches and category links are page mechanics
    // and carry no text for the reader.
    if (t.empty() || t.starts_with("{|") || t.starts_with("|}") || t.starts_with("__") ||
        (t.size() >= 10 && t.starts_with("[[Category"))) {
      continue;
    }
    const char c = t.front();
    // A line made up of list signs alone has no other character; the minimum turns that npos into
    // the size, giving an empty rest that is skipped below.
    std::string_view rest = t.substr(std::min(t.find_first_not_of("*: #"), t.size()));
    std::string x = clean_wiki_markup(rest);
    if (x.empty()) continue;
    // Only '*' and '#' items get a bullet: "** Kill all" becomes one bullet and "Kill all", while
    // an indented ":Kill all" becomes plain text.
    sections.back().lines.push_back(c == '*' || c == '#' ? "\xE2\x80\xA2 " + x : std::move(x));
  }
  return sections;
}

}  // namespace

// Letter case counts here. "Objective" and "Objective12" match the prefix "Objective", but
// "ObjectiveNote" does not, as its remainder holds letters.
bool key_has_numbered_prefix(std::string_view key, std::string_view prefix) {
  if (!key.starts_with(prefix)) return false;
  for (char c : key.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string> drop_noise_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    const std::string lower = to_lower_unicode(line);
    // The article phrase must open the line, whereas "video" may stand anywhere in it, even inside
    // a longer word.
    if (lower.starts_with("this article details") || lower.find("video") != npos) continue;
    out.push_back(line);
  }
  return out;
}

MissionGuide parse_mission_guide(std::string_view title, std::string_view wikitext) {
  MissionGuide guide;
  guide.title = std::string(title);
  guide.header = parse_mission_title(title);
  // A level in the page title wins; the template is consulted only when the title alone gives no
  // header.
  if (!guide.header) guide.header = parse_missiondetails(title, wikitext);

  std::string work = without_marker_bytes(wikitext);

  if (auto calls = find_templates(work, "Missiondetails"); !calls.empty()) {
    const auto named = split_template_params(calls.front().params).named;
    for (const auto& [key, value] : named) {
      if (!key.starts_with("Faction")) continue;
      if (std::string v = clean_wiki_markup(value); !v.empty()) guide.factions.push_back(std::move(v));
    }
    for (const auto& [detail, label] : DETAIL_LABELS) {
      std::vector<std::string> values;
      for (const auto& [key, value] : named) {
        // Numbered variants are gathered under one detail in the map's key order: Objective
        // "Scout" and Objective2 "Return" give "Scout; Return". Values that clean to nothing are
        // left out, so no stray separators appear.
        if (!key_has_numbered_prefix(key, detail)) continue;
        if (std::string v = clean_wiki_markup(value); !v.empty()) values.push_back(std::move(v));
      }
      if (!values.empty()) guide.details[std::string(detail)] = join(values, "; ");
    }
    // Removing the call keeps its parameters from turning up again as lines of the intro.
    cut_call(work, calls.front());
  }

  if (auto calls = find_templates(work, "MissionBriefing"); !calls.empty()) {
    guide.briefing = clean_wiki_markup(join(calls.front().params, " "));
    cut_call(work, calls.front());
  }

  std::vector<NpcGroup> heads;
  work = mark_table_heads(work, heads);
  std::vector<NpcRow> rows;
  work = mark_table_rows(work, rows);
  // These lines are views into the working copy, so it must not change until build_sections has
  // finished.
  const auto kept = collect_rows(work, heads, rows);
  auto sections = build_sections(kept, heads);

  GuideSection lead = std::move(sections.front());
  guide.intro = drop_noise_lines(lead.lines);
  // Titles are added after the noise filter, so it never drops a table's title, and before the
  // groups are moved away below.
  for (const auto& group : lead.groups) guide.intro.push_back("(group) " + group.title);
  if (!lead.groups.empty()) guide.sections.push_back(GuideSection{"Mission", 3, {}, std::move(lead.groups)});
  for (std::size_t i = 1; i < sections.size(); ++i) {
    auto& section = sections[i];
    // A blitz heading is matched by its beginning in any case, so "Blitz Guide" counts. Its lines
    // go to their own field and not to the section list.
    if (to_lower_unicode(section.title).starts_with("blitz")) {
      guide.blitz = std::move(section.lines);
    } else if (!section.lines.empty() || !section.groups.empty()) {
      guide.sections.push_back(std::move(section));
    }
  }
  return guide;
}

// The pointers refer to the guide's own sections; they hold only while the guide lives and its
// section list is unchanged.
std::vector<const GuideSection*> sections_with_npcs(const MissionGuide& guide) {
  std::vector<const GuideSection*> out;
  for (const auto& section : guide.sections) {
    if (!section.groups.empty()) out.push_back(&section);
  }
  return out;
}

// Looks for parts of words, so "Stasis Webifier" matches through "web" and "Scrambler" through
// "scram".
bool is_tackle_text(std::string_view text) {
  const std::string lower = to_lower_unicode(text);
  for (std::string_view word : {"scram", "disrupt", "point", "web"}) {
    if (lower.find(word) != npos) return true;
  }
  return false;
}

namespace {
// The whole cell must equal the word, apart from ASCII case.
bool is_sentry(const NpcRow& row) { return iequals_ascii(row.cell1, "sentry"); }
}  // namespace

// The lowest number is fought first, and the order of the tests decides mixed rows: a sentry that
// also scrambles stays at 3, and any row with a trigger is 4.
double npc_priority(const NpcRow& row) {
  if (!row.trigger.empty()) return 4;
  if (is_sentry(row)) return 3;
  if (row.point || is_tackle_text(row.ewar)) return 0;
  if (row.ewar.empty()) return 2;
  return 1;
}

// Tests in the same order as npc_priority, so the wording agrees with the rank; a change to one
// needs the same change in the other.
std::string npc_hint(const NpcRow& row) {
  if (!row.trigger.empty()) return "last: " + row.trigger;
  if (is_sentry(row)) {
    return row.ewar.empty() ? "stationary: kill it or stay out of range"
                            : fmt::format("stationary, {}: kill it or stay out of range", row.ewar);
  }
  if (row.point) return row.ewar.empty() ? "first: warp scrambles" : "first: warp scrambles, " + row.ewar;
  if (is_tackle_text(row.ewar)) return "first: " + row.ewar;
  if (!row.ewar.empty()) return "early: " + row.ewar;
  return "";
}

std::vector<RankedNpc> ranked_npc_rows(const NpcGroup& group) {
  std::vector<const NpcRow*> order;
  for (const auto& row : group.rows) order.push_back(&row);
  // Sorting pointers leaves the group untouched. The stable sort matters because many rows share a
  // priority: ranks 2, 0, 2 come out as the second, first and third row.
  std::stable_sort(order.begin(), order.end(),
                   [](const NpcRow* a, const NpcRow* b) { return npc_priority(*a) < npc_priority(*b); });
  std::vector<RankedNpc> out;
  out.reserve(order.size());
  for (const NpcRow* row : order) out.push_back(RankedNpc{*row, npc_hint(*row)});
  return out;
}

}  // namespace kestrin::domain
