#include "domain/wording.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kestrin::domain {

namespace {

constexpr std::string_view UNREACHABLE = "ESI unreachable on ";
// A read that ESI's error-limit hold kept from being sent (domain::read_failure_text).
constexpr std::string_view HELD = "ESI asked the program to slow down for ";
constexpr std::string_view HELD_SECS = " s; ";
constexpr std::string_view NOT_SENT = " was not sent";
constexpr std::string_view ASKED_TO_WAIT = "ESI asked to wait ";
constexpr std::string_view BEFORE = " s before ";

// A note of a read that folds with others: one that never reached ESI (grouped by its cause)
// or one that ESI's hold stopped (all of them one group, whatever wait each was told).
struct FoldedRead {
  std::string who;    // the part before ": " in front, or empty
  std::string cause;  // a read that never reached ESI: what follows its path
  bool held = false;
  double secs = 0.0;      // a held read: the wait ESI asked for
  std::string secs_text;  // as written in the note

  bool same_group(const FoldedRead& other) const { return held == other.held && (held || cause == other.cause); }
};

// The "who" and the text after the path of a note "[who: ]{lead}{path}: {rest}". The path holds
// no ": " (ESI paths are plain segments), so the rest is what follows the first ": " after it.
std::optional<std::pair<std::string, std::string_view>> split_read_note(std::string_view note, std::string_view lead) {
  const auto at = note.find(lead);
  if (at == std::string_view::npos) return std::nullopt;
  std::string who;
  if (at > 0) {
    if (at < 2 || note.substr(at - 2, 2) != ": ") return std::nullopt;
    who = std::string(note.substr(0, at - 2));
  }
  const auto rest = note.substr(at + lead.size());
  const auto colon = rest.find(": ");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  return std::pair{std::move(who), rest.substr(colon + 2)};
}

// "[who: ]ESI asked the program to slow down for {secs} s; {path} was not sent".
std::optional<FoldedRead> parse_held_read(std::string_view note) {
  const auto at = note.find(HELD);
  if (at == std::string_view::npos || !note.ends_with(NOT_SENT)) return std::nullopt;
  std::string who;
  if (at > 0) {
    if (at < 2 || note.substr(at - 2, 2) != ": ") return std::nullopt;
    who = std::string(note.substr(0, at - 2));
  }
  const auto rest = note.substr(at + HELD.size());
  const auto secs_end = rest.find(HELD_SECS);
  if (secs_end == std::string_view::npos || secs_end == 0) return std::nullopt;
  const std::string secs_text(rest.substr(0, secs_end));
  char* end = nullptr;
  const double secs = std::strtod(secs_text.c_str(), &end);
  if (end != secs_text.c_str() + secs_text.size() || !std::isfinite(secs)) return std::nullopt;
  const auto path = rest.substr(secs_end + HELD_SECS.size());
  if (path.size() <= NOT_SENT.size() || path.find(' ') != path.size() - NOT_SENT.size()) return std::nullopt;
  return FoldedRead{std::move(who), {}, true, secs, secs_text};
}

std::optional<FoldedRead> parse_folded_read(std::string_view note) {
  if (auto unreachable = split_read_note(note, UNREACHABLE)) {
    return FoldedRead{std::move(unreachable->first), std::string(unreachable->second), false, 0.0, {}};
  }
  return parse_held_read(note);
}

std::string grouped_digits(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// The value with `decimals` digits after the point, without a sign when every digit is 0.
std::string fixed_text(double value, unsigned decimals) {
  std::string text = fmt::format("{:.{}f}", value, decimals);
  if (text.starts_with('-') && text.find_first_of("123456789") == std::string::npos) text.erase(0, 1);
  return text;
}

}  // namespace

unsigned decimals_apart(const std::vector<double>& values, unsigned fewest, unsigned most) {
  auto zero_shown = [](double v, unsigned d) {
    return v != 0.0 && std::isfinite(v) && fixed_text(v, d).find_first_of("123456789") == std::string::npos;
  };
  for (unsigned d = fewest; d < most; ++d) {
    bool apart = true;
    for (std::size_t i = 1; i < values.size() && apart; ++i) {
      const double a = values[i - 1], b = values[i];
      apart = a == b || !std::isfinite(a) || !std::isfinite(b) || fixed_text(a, d) != fixed_text(b, d);
      // Digits added to tell values apart also keep a value that isn't zero from reading as 0.
      if (apart && d > fewest) apart = !zero_shown(a, d) && !zero_shown(b, d);
    }
    if (apart) return d;
  }
  return std::max(fewest, most);
}

unsigned decimals_within(const std::vector<double>& values, double tolerance, unsigned fewest, unsigned most) {
  for (unsigned d = fewest; d < most; ++d) {
    const bool close = std::all_of(values.begin(), values.end(), [&](double v) {
      return !std::isfinite(v) || std::fabs(std::strtod(fixed_text(v, d).c_str(), nullptr) - v) <= tolerance;
    });
    if (close) return d;
  }
  return std::max(fewest, most);
}

unsigned decimals_for_span(const std::vector<double>& values, double span, unsigned fewest, unsigned most) {
  const unsigned apart = decimals_apart(values, fewest, most);
  if (!std::isfinite(span) || !(span > 0.0)) return apart;
  return std::max(apart, decimals_within(values, SPAN_SHARE_MOVED * span, fewest, most));
}

std::string_view noun_for(std::int64_t n, std::string_view singular, std::string_view plural) {
  return n == 1 ? singular : plural;
}

std::string count_of(std::int64_t n, std::string_view singular, std::string_view plural) {
  return grouped_digits(n) + " " + std::string(noun_for(n, singular, plural));
}

bool names_pilot(std::string_view line, std::string_view pilot) {
  if (pilot.empty()) return false;
  auto word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  for (auto at = line.find(pilot); at != std::string_view::npos; at = line.find(pilot, at + 1)) {
    const auto end = at + pilot.size();
    const bool starts = at == 0 || !word_char(line[at - 1]) || !word_char(pilot.front());
    const bool ends = end == line.size() || !word_char(line[end]) || !word_char(pilot.back());
    if (starts && ends) return true;
  }
  return false;
}

std::string pilot_line(std::string_view pilot, std::string_view text) {
  if (pilot.empty() || names_pilot(text, pilot)) return std::string(text);
  return std::string(pilot) + ": " + std::string(text);
}

std::optional<std::string> no_pilot_to_read(std::size_t stored, std::size_t tried, std::string_view what) {
  if (tried > 0) return std::nullopt;
  if (stored == 0) return fmt::format("No pilot is logged in, so no {} was read", what);
  return fmt::format("No pilot's login can read its {}: add the character again on EVE access", what);
}

std::string asked_to_wait_text(double secs, std::string_view before) {
  return fmt::format("{}{:g}{}{}", ASKED_TO_WAIT, secs, BEFORE, before);
}

std::string with_full_stop(std::string_view text) {
  std::string out(text);
  if (!out.ends_with('.')) out += '.';
  return out;
}

std::string join_sentences(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += ' ';
    text += with_full_stop(part);
  }
  return text;
}

namespace {

constexpr std::string_view UNUSABLE_LOGIN_LEAD = "Couldn't use ";
constexpr std::string_view UNUSABLE_LOGIN_TAIL = "'s login.";
constexpr std::string_view UNUSABLE_LOGINS_LEAD = "Couldn't use the logins of ";

// The pilot and the cause of "Couldn't use {pilot}'s login.[ {cause}]".
std::optional<std::pair<std::string, std::string>> unusable_login_parts(std::string_view note) {
  if (!note.starts_with(UNUSABLE_LOGIN_LEAD)) return std::nullopt;
  const auto tail = note.find(UNUSABLE_LOGIN_TAIL, UNUSABLE_LOGIN_LEAD.size());
  if (tail == std::string_view::npos || tail == UNUSABLE_LOGIN_LEAD.size()) return std::nullopt;
  const auto after = tail + UNUSABLE_LOGIN_TAIL.size();
  if (after < note.size() && note[after] != ' ') return std::nullopt;
  std::string who(note.substr(UNUSABLE_LOGIN_LEAD.size(), tail - UNUSABLE_LOGIN_LEAD.size()));
  std::string cause(after < note.size() ? note.substr(after + 1) : std::string_view());
  return std::pair{std::move(who), std::move(cause)};
}

// The names joined with commas: a full fleet's would fill the page, so the first NAMES_SAID,
// then how many more.
std::string names_said(const std::vector<std::string>& who) {
  std::string text;
  const std::size_t named = who.size() > NAMES_SAID ? NAMES_SAID : who.size();
  for (std::size_t i = 0; i < named; ++i) {
    if (!text.empty()) text += ", ";
    text += who[i];
  }
  if (named < who.size()) text += fmt::format(" and {} more", who.size() - named);
  return text;
}

}  // namespace

std::string unusable_login_line(std::string_view pilot, std::string_view cause) {
  std::string out = std::string(UNUSABLE_LOGIN_LEAD) + std::string(pilot) + std::string(UNUSABLE_LOGIN_TAIL);
  if (!cause.empty()) out += " " + std::string(cause);
  return out;
}

std::vector<std::string> notes_said_once(const std::vector<std::string>& notes) {
  // Each line as it will be said: a note as it stands, or the names of a cause's "{who}: {cause}"
  // lines with the cause. A check of every pilot gives a line for each: the lines are found by
  // their texts and the names joined once, at the end.
  struct Line {
    std::string text;              // the note, for a line that names no one
    std::vector<std::string> who;  // the names, in the order first met
    std::unordered_set<std::string> named;
    std::string cause;
    bool logins = false;  // "Couldn't use {who}'s login. {cause}" lines
  };
  std::vector<Line> lines;
  std::unordered_set<std::string> met;
  // The line of each cause, for the "{who}: {cause}" lines and for the unusable logins apart.
  std::unordered_map<std::string, std::size_t> line_of_cause[2];
  for (const auto& note : notes) {
    if (!met.insert(note).second) continue;
    std::string who, cause;
    const auto login = unusable_login_parts(note);
    if (login) {
      who = login->first;
      cause = login->second;
    } else if (const auto at = note.find(": "); at != std::string::npos && at != 0) {
      who = note.substr(0, at);
      cause = note.substr(at + 2);
    } else {
      lines.push_back(Line{note, {}, {}, {}, false});
      continue;
    }
    auto& of_cause = line_of_cause[login ? 1 : 0];
    if (const auto seen = of_cause.find(cause); seen != of_cause.end()) {
      Line& line = lines[seen->second];
      if (line.named.insert(who).second) line.who.push_back(std::move(who));
      continue;
    }
    of_cause.emplace(cause, lines.size());
    lines.push_back(Line{{}, {who}, {who}, std::move(cause), login.has_value()});
  }
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (auto& line : lines) {
    if (line.who.empty()) {
      out.push_back(std::move(line.text));
      continue;
    }
    std::string text = names_said(line.who);
    if (line.logins) {
      const std::string& cause = line.cause;
      text = line.who.size() == 1 ? unusable_login_line(line.who.front(), cause)
                                  : std::string(UNUSABLE_LOGINS_LEAD) + text + "." + (cause.empty() ? "" : " ") + cause;
      out.push_back(std::move(text));
      continue;
    }
    text += ": ";
    text += line.cause;
    out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> fold_unreachable_notes(const std::vector<std::string>& notes) {
  struct Group {
    FoldedRead first;
    std::vector<std::string> who;
    std::size_t count = 0;
    bool written = false;
    bool waits_differ = false;
    double longest = 0.0;
    std::string longest_text;
  };
  std::vector<std::optional<FoldedRead>> parsed;
  parsed.reserve(notes.size());
  std::vector<Group> groups;
  auto group_of = [&](const FoldedRead& read) {
    return std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.first.same_group(read); });
  };
  for (const auto& note : notes) {
    parsed.push_back(parse_folded_read(note));
    if (!parsed.back()) continue;
    const FoldedRead& read = *parsed.back();
    auto g = group_of(read);
    if (g == groups.end()) {
      groups.push_back(Group{read, {}, 0, false, false, read.secs, read.secs_text});
      g = groups.end() - 1;
    }
    ++g->count;
    if (read.secs != g->first.secs) g->waits_differ = true;
    if (read.secs > g->longest) {
      g->longest = read.secs;
      g->longest_text = read.secs_text;
    }
    if (!read.who.empty() && std::find(g->who.begin(), g->who.end(), read.who) == g->who.end()) {
      g->who.push_back(read.who);
    }
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (!parsed[i]) {
      out.push_back(notes[i]);
      continue;
    }
    auto g = group_of(*parsed[i]);
    if (g->count == 1) {
      out.push_back(notes[i]);
      continue;
    }
    if (g->written) continue;  // written where the first of them stood
    g->written = true;
    std::string who = names_said(g->who);
    if (!who.empty()) who += ": ";
    const std::string reads = count_of(static_cast<std::int64_t>(g->count), "read", "reads");
    if (g->first.held) {
      out.push_back(who + std::string(HELD) + (g->waits_differ ? "up to " : "") + g->longest_text +
                    std::string(HELD_SECS) + reads + " were not sent");
    } else {
      out.push_back(who + std::string(UNREACHABLE) + reads + ": " + g->first.cause);
    }
  }
  return out;
}

std::string notes_text(const std::vector<std::string>& notes) {
  return join_sentences(notes_said_once(fold_unreachable_notes(notes)));
}

}  // namespace kestrin::domain
