/*
 * Builds sentences about a failed request out of small phrases, without keeping any state.
 * failure_predicate gives the verb phrase, failure_clause puts the service in front of it and
 * failure_text starts that upper case. The read wording names the thing asked for and falls back
 * on the predicate when no answer came. The write wording looks at the fate first and the failure
 * kind second; a pair it has no special words for breaks out of the switch to the plain text below
 * it.
 */
#include "domain/failure_words.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace kestrin::domain {

namespace {

// An empty detail leaves no dangling colon: "answered 503" stays as it is, while the detail "busy"
// makes it "answered 503: busy".
std::string with_words(std::string text, std::string_view words) {
  if (!words.empty()) text.append(": ").append(words);
  return text;
}

// A service written with an article ("the EVE University wiki", "an outside service") starts a
// sentence upper case; a name keeps its own case ("zKillboard").
std::string sentence_start(std::string text) {
  // The space after each article is part of the match, so a name such as "another" is left alone.
  for (std::string_view article : {"the ", "an ", "a "}) {
    if (text.starts_with(article)) {
      text.front() = static_cast<char>(text.front() - 'a' + 'A');
      break;
    }
  }
  return text;
}

std::string silent_words(double secs) { return "didn't answer within " + seconds_words(secs) + " s"; }

// A wait of 0 drops the duration, which would otherwise read "for 0 s".
std::string held_words(double secs) {
  return secs > 0.0 ? "asked the program to slow down for " + seconds_words(secs) + " s"
                    : std::string("asked the program to slow down");
}

}  // namespace

// The g format drops trailing zeros and keeps six significant digits: 12.0 gives "12", 0.5 gives
// "0.5", and 1000000 would turn into "1e+06".
std::string seconds_words(double secs) { return fmt::format("{:g}", secs); }

// BrokeOff is left out because part of an answer came; unanswered() adds it for writes, where half
// an answer settles nothing.
bool no_answer(FailureKind kind) {
  return kind == FailureKind::Refused || kind == FailureKind::Unresolved || kind == FailureKind::Silent ||
         kind == FailureKind::Other;
}

// The switch lists each kind and has no default, so compilers can point out a newly added one.
// Other breaks out to the return at the end.
std::string failure_predicate(const Failure& f) {
  switch (f.kind) {
    case FailureKind::Refused: return "refused the connection";
    case FailureKind::Unresolved: return "couldn't be found (its address doesn't resolve)";
    case FailureKind::Silent: return silent_words(f.seconds);
    case FailureKind::Held: return held_words(f.seconds);
    case FailureKind::TooLarge: return "sent an answer larger than " + f.detail + ", which was refused";
    case FailureKind::Unreadable: return with_words("sent an answer that couldn't be read", f.detail);
    case FailureKind::Status: return with_words("answered " + std::to_string(f.status), f.detail);
    case FailureKind::BrokeOff: return with_words("broke off its answer", f.detail);
    case FailureKind::LeftUnread: return with_words("sent an answer that was left unread", f.detail);
    case FailureKind::Other: break;
  }
  return with_words("couldn't be reached", f.detail);
}

std::string failure_clause(std::string_view service, const Failure& f) {
  return std::string(service) + " " + failure_predicate(f);
}

std::string failure_text(std::string_view service, const Failure& f) {
  return sentence_start(failure_clause(service, f));
}

std::string read_failure_text(std::string_view service, std::string_view what, const Failure& f) {
  const std::string who(service);
  switch (f.kind) {
    case FailureKind::Held: return who + " " + held_words(f.seconds) + "; " + std::string(what) + " was not sent";
    case FailureKind::TooLarge:
      return fmt::format("{}'s answer on {} was larger than {} and was refused", who, what, f.detail);
    case FailureKind::BrokeOff: return with_words(fmt::format("{}'s answer on {} broke off", who, what), f.detail);
    case FailureKind::LeftUnread:
      return with_words(fmt::format("{}'s answer on {} was left unread", who, what), f.detail);
    case FailureKind::Unreadable:
      // An answer whose status is not known (a page of several, or no status line) is no "0".
      if (f.status == 0) return fmt::format("{}'s answer on {} couldn't be read: {}", who, what, f.detail);
      // With a known status an unreadable answer shares the wording of an error status, as in "ESI
      // 200 on {what}: {detail}".
      [[fallthrough]];
    case FailureKind::Status: return fmt::format("{} {} on {}: {}", who, f.status, what, f.detail);
    default: break;
  }
  // Refused, Unresolved, Silent and Other end here. The predicate follows the colon without the
  // service's name, which already opens the sentence.
  return fmt::format("{} unreachable on {}: {}", who, what, failure_predicate(f));
}

namespace {

// Here f.seconds is the time the request itself was given, not a time the service took.
std::string not_started_words(std::string_view service, const Failure& f) {
  return fmt::format("not sent to {}: the {} s this request may wait had run out", service, seconds_words(f.seconds));
}

// Whether a write that went out got no answer to go by: it may have been made.
bool unanswered(FailureKind kind) { return no_answer(kind) || kind == FailureKind::BrokeOff; }

}  // namespace

std::string write_failure_text(std::string_view service, std::string_view what, const Failure& f, WriteFate fate) {
  const std::string who(service);
  switch (fate) {
    case WriteFate::NotStarted: return std::string(what) + " was " + not_started_words(service, f);
    case WriteFate::NotSent:
      // The read wording for Held already ends in "was not sent", so the suffix of the next line
      // would say it twice.
      if (f.kind == FailureKind::Held) return read_failure_text(service, what, f);
      if (no_answer(f.kind)) return read_failure_text(service, what, f) + ", so it was not sent";
      break;
    case WriteFate::Sent:
      if (!unanswered(f.kind)) break;
      if (f.kind == FailureKind::Silent) {
        return fmt::format("{} hasn't answered {} within {} s; {}", who, what, seconds_words(f.seconds), MAY_BE_MADE);
      }
      // Has to come before the last return, whose "hasn't answered" would be untrue of an answer
      // that had begun.
      if (f.kind == FailureKind::BrokeOff) return read_failure_text(service, what, f) + "; " + std::string(MAY_BE_MADE);
      return with_words(fmt::format("{} hasn't answered {}", who, what), f.detail) + "; " + std::string(MAY_BE_MADE);
  }
  return read_failure_text(service, what, f);
}

std::string write_failure_cause(std::string_view service, const Failure& f, WriteFate fate) {
  switch (fate) {
    case WriteFate::NotStarted: return not_started_words(service, f);
    case WriteFate::NotSent:
      // Held takes the suffix here, unlike in write_failure_text: failure_text says the program
      // was asked to slow down, but not that nothing was sent.
      if (no_answer(f.kind) || f.kind == FailureKind::Held) return failure_text(service, f) + ", so it was not sent";
      break;
    case WriteFate::Sent:
      if (!unanswered(f.kind)) break;
      if (f.kind == FailureKind::Silent) {
        return fmt::format("{} hasn't answered within {} s; {}", sentence_start(std::string(service)),
                           seconds_words(f.seconds), MAY_BE_MADE);
      }
      if (f.kind == FailureKind::BrokeOff) return failure_text(service, f) + "; " + std::string(MAY_BE_MADE);
      return with_words(sentence_start(std::string(service)) + " hasn't answered", f.detail) + "; " +
             std::string(MAY_BE_MADE);
  }
  return failure_text(service, f);
}

std::string services_failure_text(const std::vector<std::pair<std::string, std::string>>& services, double secs) {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;  // cause -> services in order
  for (const auto& [service, cause] : services) {
    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& group) { return group.first == cause; });
    if (g == groups.end()) {
      groups.emplace_back(cause, std::vector<std::string>{});
      // emplace_back may move the vector's storage, so the iterator is taken afresh.
      g = groups.end() - 1;
    }
    if (std::find(g->second.begin(), g->second.end(), service) == g->second.end()) g->second.push_back(service);
  }
  std::string out;
  for (const auto& [cause, names] : groups) {
    std::string who = names.front();
    // Three names give "A, B and C": the last index takes " and ", those before it a comma.
    for (std::size_t i = 1; i < names.size(); ++i) who += (i + 1 == names.size() ? " and " : ", ") + names[i];
    std::string part = who + " " + (cause.empty() ? silent_words(secs) : cause);
    out += out.empty() ? sentence_start(std::move(part)) : "; " + part;
  }
  return out;
}

}  // namespace kestrin::domain
