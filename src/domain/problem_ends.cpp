/*
 * Finds out what a problem's text blames by matching fixed wordings that follow a service's name.
 * failed_reads_told looks up the places where a service is named, failed_read_after judges the
 * words behind each one, and the results come back in text order without repeats. answer_ends puts
 * the same question for one service and one path. Nothing is stored between calls. The phrases
 * matched here must stay the same as those in the texts, because a changed wording is simply no
 * longer recognised.
 */
#include "domain/problem_ends.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>

#include "domain/wording.hpp"

namespace kestrin::domain {

namespace {

// The cast keeps bytes above 127 from reaching std::isalnum as negative values, which would be
// undefined.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// What failure_predicate says of a service that wasn't there at all: no single read is to blame.
constexpr std::string_view NOT_THERE[] = {"refused the connection", "couldn't be found", "couldn't be reached"};
// Every predicate of failure_predicate, as it follows the service's name in failure_text.
constexpr std::string_view PREDICATES[] = {
    "refused the connection",         "couldn't be found", "couldn't be reached", "didn't answer within",
    "asked the program to slow down", "sent an answer",    "answered ",           "broke off its answer",
};

bool starts_with_any(std::string_view text, std::span<const std::string_view> starts) {
  return std::any_of(starts.begin(), starts.end(), [&](std::string_view s) { return text.starts_with(s); });
}

// What was read, as a text names it: up to the first of `ends` (the whole rest without one).
std::string_view read_named(std::string_view rest, std::string_view ends) {
  return rest.substr(0, std::min(rest.find_first_of(ends), rest.size()));
}

// The read the words after a service's name tell of as failed, if they tell of one.
std::optional<FailedRead> failed_read_after(std::string_view service, std::string_view rest) {
  // The leading space or "'s" belongs to the phrase, so it must follow the service's name
  // directly.
  constexpr std::string_view UNREACHABLE = " unreachable on ";
  constexpr std::string_view HELD = " asked the program to slow down for ";
  constexpr std::string_view ANSWER_ON = "'s answer on ";
  FailedRead read{std::string(service), {}};
  auto a_path = [](std::string_view what) { return what.starts_with('/'); };
  if (rest.starts_with(UNREACHABLE)) {
    rest.remove_prefix(UNREACHABLE.size());
    const std::string_view what = read_named(rest, ":");
    // Steps over the path and the ": " behind it. The clamp matters when the text ends at the
    // path: for "/status/" alone, 8 + 2 is cut back to 8, as substr throws for a start past the
    // end.
    const std::size_t colon = std::min(what.size() + 2, rest.size());
    // An empty `what` blames the whole service, so the path is dropped when the reason says that
    // the service wasn't there.
    if (a_path(what) && !starts_with_any(rest.substr(colon), NOT_THERE)) read.what = what;
    return read;
  }
  if (rest.starts_with(HELD)) {
    // The path is looked for behind the "; ", up to the next space. Without one the hold counts
    // against the whole service.
    const auto sent = rest.find("; ");
    if (sent == std::string_view::npos) return read;
    const std::string_view what = read_named(rest.substr(sent + 2), " ");
    if (a_path(what)) read.what = what;
    return read;
  }
  if (rest.starts_with(ANSWER_ON)) {
    const std::string_view what = read_named(rest.substr(ANSWER_ON.size()), " :");
    // Unlike the two wordings above, this one tells of no failed read at all unless a path
    // follows.
    if (!a_path(what)) return std::nullopt;
    read.what = what;
    return read;
  }
  if (!rest.starts_with(' ')) return std::nullopt;
  rest.remove_prefix(1);
  // "{service} {status} on {path}: {detail}"
  if (rest.size() > 7 && std::isdigit(static_cast<unsigned char>(rest[0])) &&
      std::isdigit(static_cast<unsigned char>(rest[1])) && std::isdigit(static_cast<unsigned char>(rest[2])) &&
      rest.substr(3).starts_with(" on ")) {
    // Three status digits and " on " make 7 characters: "502 on /status/: down" gives "/status/".
    const std::string_view what = read_named(rest.substr(7), ":");
    if (!a_path(what)) return std::nullopt;
    read.what = what;
    return read;
  }
  // Tried last, since these wordings carry no path and would otherwise hide one that the branches
  // above can read.
  if (starts_with_any(rest, PREDICATES)) return read;
  return std::nullopt;
}

}  // namespace

bool tells_of_pilots_login(std::string_view line, std::string_view pilot) {
  if (!names_pilot(line, pilot)) return false;
  std::string lower(line);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Only the copy is lower-cased, so "Login" at the start of a sentence matches too, while
  // names_pilot has seen the line as written.
  return lower.find("login") != std::string::npos || lower.find("logging in") != std::string::npos;
}

bool tells_of_missing_static_data(std::string_view text) {
  // One hit anywhere is enough, and case counts.
  for (std::string_view words : {"star map", "SDE", "static data", "universe.db"}) {
    if (text.find(words) != std::string_view::npos) return true;
  }
  return false;
}

std::vector<FailedRead> failed_reads_told(std::string_view text, const std::vector<std::string>& services) {
  struct Found {
    std::size_t at;
    FailedRead read;
  };
  std::vector<Found> found;
  for (const auto& service : services) {
    if (service.empty()) continue;
    // The capitalised spelling is only searched for; the read is still reported under the
    // service's name as given.
    std::string upper = service;
    upper.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(upper.front())));
    for (const std::string& name : {service, upper}) {
      for (auto at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        // Skips a name that is the tail of a longer word, such as "ESI" in "xESI". The end of the
        // name needs no such test, because failed_read_after demands a set wording there.
        if (at > 0 && word_char(text[at - 1])) continue;
        if (auto read = failed_read_after(service, text.substr(at + name.size()))) found.push_back({at, *read});
      }
      // The name already starts with a capital, so a second search would find the same places
      // again.
      if (upper == service) break;
    }
  }
  // Finds arrive grouped by service and spelling, so they need sorting by position to follow the
  // text.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
  std::vector<FailedRead> out;
  for (auto& f : found) {
    // Service and path both have to match for a repeat; the first mention keeps its place.
    if (std::find(out.begin(), out.end(), f.read) == out.end()) out.push_back(std::move(f.read));
  }
  return out;
}

bool answer_ends(std::string_view text, std::string_view service, std::string_view what) {
  for (const auto& read : failed_reads_told(text, {std::string(service)})) {
    // Just one service was asked for, so the path alone decides. An empty service name yields no
    // reads and so false.
    if (read.what.empty() || read.what == what) return true;
  }
  return false;
}

}  // namespace kestrin::domain
