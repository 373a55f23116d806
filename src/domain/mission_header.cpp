/*
 * Works out a mission's name, faction and level from a wiki page title or from the page's
 * "Missiondetails" call. The title parsers accept strict bracket forms and otherwise return
 * nothing, while the template parser combines the call's parameters with whatever the title
 * offers. Level lookup goes from the level parameter to the name parameter, and a header without a
 * level carries 0. Many helpers return views into their argument, so that text must stay alive
 * while the parts are used.
 */
#include "domain/mission_header.hpp"

#include <array>
#include <cstdint>
#include <map>

#include "domain/mission_wikitext.hpp"
#include "domain/text.hpp"

namespace kestrin::domain {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::string_view trim_end_unicode(std::string_view s) {
  for (bool cut = true; cut;) {
    cut = false;
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      // UTF-8 whitespace takes one to three bytes, so tails of those lengths are tried. The length
      // must equal n, meaning the space fills the whole tail; passes repeat until nothing is cut.
      if (unicode_space_len(s.substr(s.size() - n)) == n) {
        s.remove_suffix(n);
        cut = true;
        break;
      }
    }
  }
  return s;
}

bool has_paren(std::string_view s) { return s.find_first_of("()") != npos; }

bool all_digits(std::string_view s) {
  // An empty text is not a number, though the loop below would let it through.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ends_with_ascii_ci(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && iequals_ascii(text.substr(text.size() - end.size()), end);
}

// The value of the first named entry (in key order) whose key equals `key`, letters folded.
const std::string* first_entry(const std::map<std::string, std::string>& named, std::string_view key) {
  // Keys are compared without case, which the map's own lookup can't do. In byte order "Name"
  // comes before "name", so it wins when both exist. The pointer is valid as long as the map is.
  for (const auto& [k, v] : named) {
    if (iequals_ascii(k, key)) return &v;
  }
  return nullptr;
}

// A title with its level part, then its faction part, cut off: the name and the faction.
std::pair<std::string_view, std::string_view> title_name_and_faction(std::string_view title) {
  std::string_view t = trim_unicode(title);
  // For "Raid (Pirates) (Level 4)" this leaves "Raid (Pirates)", and the next test splits off
  // "Pirates". The level has to go first, as only the last bracket is looked at.
  if (auto sp = split_paren_suffix(t); sp && is_level_text(sp->second)) t = sp->first;
  // Brackets such as "(1 of 3)" tell pages apart and name no faction, so they stay part of the
  // name.
  if (auto sp = split_paren_suffix(t); sp && !is_part_count_text(sp->second) && !is_level_text(sp->second) &&
                                       !iequals_ascii(sp->second, "disambiguation")) {
    return {sp->first, sp->second};
  }
  return {t, {}};
}

// The name parameter without a trailing ", level D" or " level D" (D from 1 to 5).
std::string name_without_level(std::string_view v) {
  for (char d = '1'; d <= '5'; ++d) {
    for (std::string_view form : {", level ", " level "}) {
      std::string ending = std::string(form) + d;
      if (ends_with_ascii_ci(v, ending)) {
        // "Raid,, Level 4" leaves "Raid," once the ending is cut; the loop below removes what
        // commas remain. A name that was nothing but the ending comes out empty.
        std::string_view rest = trim_unicode(v.substr(0, v.size() - ending.size()));
        while (!rest.empty() && rest.back() == ',') rest.remove_suffix(1);
        return std::string(trim_unicode(rest));
      }
    }
  }
  return std::string(v);
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> split_paren_suffix(std::string_view text) {
  std::string_view t = trim_unicode(text);
  if (!t.ends_with(')')) return std::nullopt;
  std::size_t p = t.rfind(" (");
  if (p == npos) return std::nullopt;
  // The length leaves out the closing bracket: in "Raid (Pirates)" p is 4, so the inner part
  // starts at 6 and has 14 - 1 - 6 = 7 characters.
  std::string_view inner = t.substr(p + 2, t.size() - 1 - (p + 2));
  if (inner.empty() || has_paren(inner)) return std::nullopt;
  std::string_view before = trim_end_unicode(t.substr(0, p));
  return std::pair{before, inner};
}

// Only the beginning is tested; what follows "level " is not checked to be a digit.
bool is_level_text(std::string_view text) { return text.size() >= 6 && iequals_ascii(text.substr(0, 6), "level "); }

bool is_part_count_text(std::string_view text) {
  auto words = split_unicode_whitespace(text);
  return words.size() == 3 && all_digits(words[0]) && iequals_ascii(words[1], "of") && all_digits(words[2]);
}

std::optional<MissionHeader> parse_mission_title(std::string_view title) {
  std::string_view t = trim_unicode(title);
  // The ending " (Level 4)" takes exactly 10 characters: 8 up to the digit, the digit and the
  // bracket. The check also keeps the subtraction below from wrapping.
  if (t.size() < 10 || !t.ends_with(')')) return std::nullopt;
  const std::size_t n = t.size() - 10;
  if (!iequals_ascii(t.substr(n, 8), " (level ")) return std::nullopt;
  const char d = t[n + 8];
  if (d < '0' || d > '9') return std::nullopt;
  std::string_view b = t.substr(0, n);
  if (b.empty()) return std::nullopt;
  MissionHeader h{std::string(t), std::string(b), "", static_cast<std::uint32_t>(d - '0')};
  // A second bracket in front of the level is the faction. If it is empty or nested, the whole
  // front part stays the name and the faction stays empty.
  if (std::size_t p = b.rfind(" ("); b.ends_with(')') && p != npos) {
    std::string_view inner = b.substr(p + 2, b.size() - 1 - (p + 2));
    if (!inner.empty() && !has_paren(inner)) {
      if (p == 0) return std::nullopt;
      h.name = std::string(b.substr(0, p));
      h.faction = std::string(inner);
    }
  }
  return h;
}

std::optional<MissionHeader> parse_faction_title(std::string_view title) {
  std::string_view t = trim_unicode(title);
  // Titles with a level belong to parse_mission_title, so one title is never accepted by both
  // parsers.
  if (parse_mission_title(t) || !t.ends_with(')')) return std::nullopt;
  std::size_t p = t.rfind(" (");
  if (p == npos || p == 0) return std::nullopt;
  std::string_view before = t.substr(0, p);
  std::string_view inner = t.substr(p + 2, t.size() - 1 - (p + 2));
  if (has_paren(before) || inner.empty() || has_paren(inner) || is_level_text(inner) || is_part_count_text(inner) ||
      iequals_ascii(inner, "disambiguation")) {
    return std::nullopt;
  }
  return MissionHeader{std::string(t), std::string(before), std::string(inner), 0};
}

std::optional<std::uint32_t> level_from_text(std::string_view text) {
  const std::string lower = to_lower_ascii(text);
  // The first digit at or after the last place looked from: the places only move forward.
  std::size_t digit = npos;
  bool looked = false;
  for (std::size_t at = lower.find("level"); at != npos; at = lower.find("level", at + 1)) {
    const std::size_t from = at + 5;
    // Searches again only when the known digit lies behind this occurrence. In "Level 7, level 3"
    // the 7 is out of range, the second "level" starts a new search, and 3 is returned.
    if (!looked || (digit != npos && digit < from)) {
      digit = lower.find_first_of("0123456789", from);
      looked = true;
    }
    if (digit == npos) return std::nullopt;  // no later occurrence has a digit either
    if (lower[digit] >= '1' && lower[digit] <= '5') return static_cast<std::uint32_t>(lower[digit] - '0');
  }
  return std::nullopt;
}

std::optional<std::uint32_t> missiondetails_level(std::string_view wikitext) {
  auto calls = find_templates(wikitext, "Missiondetails");
  if (calls.empty()) return std::nullopt;
  const auto params = split_template_params(calls.front().params);
  for (const auto& [key, value] : params.named) {
    if (!iequals_ascii(key, "level")) continue;
    const std::string cleaned = clean_wiki_markup(value);
    std::string_view v = trim_unicode(cleaned);
    if (auto number = parse_i64_strict(v); number && *number >= INT32_MIN && *number <= INT32_MAX) {
      if (*number >= 1 && *number <= 5) return static_cast<std::uint32_t>(*number);
      // A plain number outside 1 to 5 isn't searched for words; another spelling of the key or the
      // name parameter may still give the level.
      continue;
    }
    // Reached by values that aren't a plain number, such as "Level 4".
    if (auto level = level_from_text(v)) return level;
  }
  for (const auto& [key, value] : params.named) {
    if (!iequals_ascii(key, "name")) continue;
    if (auto level = level_from_text(value)) return level;
  }
  return std::nullopt;
}

std::optional<MissionHeader> parse_missiondetails(std::string_view title, std::string_view wikitext) {
  auto calls = find_templates(wikitext, "Missiondetails");
  if (calls.empty()) return std::nullopt;
  // Kept as a local value because the pointers from first_entry refer into it.
  const auto named = split_template_params(calls.front().params).named;
  MissionHeader h;
  h.title = std::string(trim_unicode(title));
  h.level = missiondetails_level(wikitext).value_or(0);

  const auto from_title = title_name_and_faction(title);
  std::string cleaned_name;
  if (const std::string* v = first_entry(named, "name")) cleaned_name = clean_wiki_markup(*v);
  // The parameter loses a trailing level, so "Raid, Level 4" is stored as "Raid". The title is
  // used only when the parameter is missing or cleans to nothing.
  h.name = cleaned_name.empty() ? std::string(from_title.first) : name_without_level(trim_unicode(cleaned_name));
  if (h.name.empty()) return std::nullopt;

  for (std::string_view key : {"Faction", "Faction1"}) {
    if (const std::string* v = first_entry(named, key)) {
      std::string faction = clean_wiki_markup(*v);
      // An empty "Faction" doesn't end the search; "Faction1" is tried next, and after that the
      // title's bracket.
      if (!faction.empty()) {
        h.faction = std::move(faction);
        break;
      }
    }
  }
  if (h.faction.empty()) h.faction = std::string(from_title.second);
  return h;
}

}  // namespace kestrin::domain
