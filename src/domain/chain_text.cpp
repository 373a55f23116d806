/*
 * Writes links as readable text, one per line, and reads such text back. System names go through
 * functions the caller supplies, so neither direction needs the star map itself. Reading collects
 * an error for each rejected line and carries on with the next. The parsed links are only
 * candidates: links_to_import then picks those still live and newer than what is stored. Writer
 * and reader share the separators and the "-" placeholder, so a format change must touch both.
 */
#include "domain/chain_text.hpp"

#include <cmath>

#include <fmt/format.h>

#include "domain/text.hpp"

namespace kestrin::domain {

namespace {

// Whole seconds, an exact half to the even neighbour.
std::string whole(double v) { return fmt::format("{:.0f}", v); }

std::string or_dash(const std::string& s) { return s.empty() ? std::string("-") : s; }

// A '>' may stay in a note, because only the system and signature pieces are split on it.
std::string one_line_note(std::string_view note) {
  std::string out(note);
  for (char& c : out) {
    if (c == '\n' || c == '|') c = ' ';
  }
  return out;
}

// A signature or code as one field of a line: line breaks and the separators '|' and '>'
// become spaces, so that the line reads back into the same fields.
std::string one_line_field(const std::string& text) {
  std::string out = or_dash(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '|' || c == '>') c = ' ';
  }
  return out;
}

// A finite decimal number: no "inf", "nan", hex floats or magnitudes beyond the float range.
std::optional<double> finite_number(std::string_view s) {
  auto v = parse_f64_decimal(s);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// The rest of the first token longer than the key that begins with "key=".
std::optional<std::string_view> field(const std::vector<std::string_view>& tokens, std::string_view key) {
  // The length test keeps the index of '=' in range and makes a bare "eol" no match, while "eol="
  // matches with an empty value.
  for (std::string_view t : tokens) {
    if (t.size() > key.size() && t.starts_with(key) && t[key.size()] == '=') return t.substr(key.size() + 1);
  }
  return std::nullopt;
}

// The text before and after the first " > ", each trimmed.
std::optional<std::pair<std::string_view, std::string_view>> split_pair(std::string_view s) {
  const auto at = s.find(" > ");
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{trim_unicode(s.substr(0, at)), trim_unicode(s.substr(at + 3))};
}

// Undoes or_dash, so an absent signature or code reads back as empty.
std::string signature_text(std::string_view s) { return s == "-" ? std::string() : std::string(s); }

}  // namespace

std::string chain_to_text(const std::vector<WhLink>& links, const SystemNamer& name_of) {
  std::string out(CHAIN_TEXT_HEADER);
  for (const auto& l : links) {
    // Critical outranks reduced: a link with both marks is written as critical and reads back with
    // that mark alone.
    const char* mass = l.mass_critical ? "critical" : l.mass_reduced ? "reduced" : "fresh";
    out += fmt::format("\n{} > {} | {} > {} | {} | first={} last={} life={} eol={} mass={} kind={} | {}", name_of(l.a),
                       name_of(l.b), one_line_field(l.sig_a), one_line_field(l.sig_b), one_line_field(l.code),
                       whole(l.first_seen), whole(l.last_seen), whole(l.life),
                       l.eol_at ? whole(*l.eol_at) : std::string("-"), mass, l.kind, one_line_note(l.note));
  }
  return out;
}

ParsedChainText parse_chain_text(std::string_view text, const SystemResolver& resolve) {
  ParsedChainText out;
  std::vector<std::string_view> lines = split_view(text, '\n');
  if (text.ends_with('\n')) lines.pop_back();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Counts from 1 and includes blank and header lines, so errors match what the user sees in an
    // editor.
    const std::size_t number = i + 1;
    std::string_view raw = lines[i];
    if (i + 1 < lines.size() || text.ends_with('\n')) {
      if (raw.ends_with('\r')) raw.remove_suffix(1);
    }
    const std::string_view line = trim_unicode(raw);
    if (line.empty() || line.starts_with(CHAIN_TEXT_HEADER)) continue;

    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    // At most four splits, so a fifth piece takes the whole rest of the line and a note typed with
    // " | " in it stays intact.
    while (pieces.size() < 4) {
      const auto at = line.find(" | ", pos);
      if (at == std::string_view::npos) break;
      pieces.push_back(trim_unicode(line.substr(pos, at - pos)));
      pos = at + 3;
    }
    pieces.push_back(trim_unicode(line.substr(pos)));
    // The note may be absent. When it is empty, trimming leaves the line ending in " |", which no
    // longer matches the separator; the fourth piece then ends in a lone "|" token that field()
    // passes over.
    if (pieces.size() < 4) {
      out.errors.push_back(fmt::format("Line {}: not a chain line.", number));
      continue;
    }
    const auto names = split_pair(pieces[0]);
    if (!names) {
      out.errors.push_back(fmt::format("Line {}: systems missing.", number));
      continue;
    }
    const auto first_id = resolve(names->first);
    const auto second_id = resolve(names->second);
    if (!first_id || !second_id) {
      out.errors.push_back(fmt::format("Line {}: unknown system {} or {}.", number, names->first, names->second));
      continue;
    }
    std::string sig_first, sig_second;
    // A signature piece without " > " is no error; both sides stay empty.
    if (const auto sigs = split_pair(pieces[1])) {
      sig_first = signature_text(sigs->first);
      sig_second = signature_text(sigs->second);
    }
    const auto tokens = split_unicode_whitespace(pieces[3]);
    const auto first = field(tokens, "first").and_then(finite_number);
    const auto last = field(tokens, "last").and_then(finite_number);
    if (!first || !last) {
      out.errors.push_back(fmt::format("Line {}: times missing.", number));
      continue;
    }
    WhLink link;
    link.first_seen = *first;
    link.last_seen = *last;
    // Without a readable life the link expires no later than first_seen, so links_to_import drops
    // it once that time has come.
    link.life = field(tokens, "life").and_then(finite_number).value_or(0.0);
    // The "-" written for no end-of-life time is not a number and so reads back as none.
    link.eol_at = field(tokens, "eol").and_then(finite_number);
    const auto mass = field(tokens, "mass");
    link.mass_critical = mass == "critical";
    link.mass_reduced = mass == "reduced";
    link.kind = std::string(field(tokens, "kind").value_or("WORMHOLE"));
    link.code = signature_text(pieces[2]);
    if (pieces.size() > 4) link.note = std::string(pieces[4]);
    // The text does not carry the character.
    link.character_id = 0;
    // Links are keyed with the lower id as a, as upsert_tracked_link does, and the signatures must
    // swap along with the ids. With ids 9 > 4 and signatures AAA-111 > BBB-222, a becomes 4 with
    // BBB-222 and b becomes 9 with AAA-111.
    if (*second_id < *first_id) {
      link.a = *second_id;
      link.b = *first_id;
      link.sig_a = std::move(sig_second);
      link.sig_b = std::move(sig_first);
    } else {
      link.a = *first_id;
      link.b = *second_id;
      link.sig_a = std::move(sig_first);
      link.sig_b = std::move(sig_second);
    }
    out.links.push_back(std::move(link));
  }
  return out;
}

// Falls back to the number when there is no map or the id is not in it; resolve_chain_system reads
// a number back only if its map holds that id.
std::string chain_system_name(const StarMap* map, std::int64_t id) {
  if (map) {
    if (const SolarSystem* s = system_by_id(*map, id)) return s->name;
  }
  return std::to_string(id);
}

std::optional<std::int64_t> resolve_chain_system(const StarMap& map, std::string_view text) {
  // A number the map does not hold is still tried as a name below.
  if (auto id = parse_i64_strict(text); id && system_by_id(map, *id)) return id;
  for (const auto& [id, s] : map.systems) {
    if (s.name.size() == text.size() && iequals_ascii(s.name, text)) return id;
  }
  return std::nullopt;
}

std::vector<WhLink> links_to_import(const std::vector<WhLink>& parsed, const LinkMap& stored, double now) {
  std::vector<WhLink> out;
  for (const auto& l : parsed) {
    if (now >= link_expiry(l)) continue;
    auto it = stored.find({l.a, l.b});
    // Strictly newer wins: with a stored last_seen of 100, a parsed 100 is dropped and 101 is
    // taken. The stored link blocks older text even when it has expired itself.
    if (it != stored.end() && !(l.last_seen > it->second.last_seen)) continue;
    out.push_back(l);
  }
  return out;
}

}  // namespace kestrin::domain
