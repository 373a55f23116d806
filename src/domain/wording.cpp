#include "domain/wording.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrin::domain {

namespace {

constexpr std::string_view UNREACHABLE = "ESI unreachable on ";

struct Unreachable {
  std::string who;  // the part before ": " in front, or empty
  std::string cause;
};

// The parts of a note of a read that never reached ESI. The path holds no ": " (ESI paths are
// plain segments), so the cause is what follows the first ": " after it.
std::optional<Unreachable> parse_unreachable(std::string_view note) {
  const auto at = note.find(UNREACHABLE);
  if (at == std::string_view::npos) return std::nullopt;
  std::string who;
  if (at > 0) {
    if (at < 2 || note.substr(at - 2, 2) != ": ") return std::nullopt;
    who = std::string(note.substr(0, at - 2));
  }
  const auto rest = note.substr(at + UNREACHABLE.size());
  const auto colon = rest.find(": ");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  return Unreachable{std::move(who), std::string(rest.substr(colon + 2))};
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

std::string_view noun_for(std::int64_t n, std::string_view singular, std::string_view plural) {
  return n == 1 ? singular : plural;
}

std::string count_of(std::int64_t n, std::string_view singular, std::string_view plural) {
  return grouped_digits(n) + " " + std::string(noun_for(n, singular, plural));
}

std::vector<std::string> fold_unreachable_notes(const std::vector<std::string>& notes) {
  struct Group {
    std::string cause;
    std::vector<std::string> who;
    std::size_t count = 0;
    std::size_t slot = 0;  // where its note goes in the result
  };
  std::vector<std::optional<Unreachable>> parsed;
  parsed.reserve(notes.size());
  std::vector<Group> groups;
  for (const auto& note : notes) {
    parsed.push_back(parse_unreachable(note));
    if (!parsed.back()) continue;
    auto g =
        std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.cause == parsed.back()->cause; });
    if (g == groups.end()) {
      groups.push_back(Group{parsed.back()->cause, {}, 0, 0});
      g = groups.end() - 1;
    }
    ++g->count;
    const std::string& who = parsed.back()->who;
    if (!who.empty() && std::find(g->who.begin(), g->who.end(), who) == g->who.end()) g->who.push_back(who);
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (!parsed[i]) {
      out.push_back(notes[i]);
      continue;
    }
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.cause == parsed[i]->cause; });
    if (g->count == 1) {
      out.push_back(notes[i]);
      continue;
    }
    if (g->slot != 0) continue;  // written where the first of them stood
    g->slot = out.size() + 1;
    std::string who;
    for (const auto& w : g->who) who += (who.empty() ? "" : ", ") + w;
    out.push_back((who.empty() ? std::string() : who + ": ") + std::string(UNREACHABLE) +
                  count_of(static_cast<std::int64_t>(g->count), "read", "reads") + ": " + g->cause);
  }
  return out;
}

}  // namespace kestrin::domain
