#pragma once
// What happened to a request of an outside service, in the words every page note, problem line
// and error text uses: a refused connection, a time-out, ESI's hold, an answer refused as too big
// or unreadable, an error status. The one place a failure becomes words.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::domain {

enum class FailureKind {
  Refused,     // the service refused the connection
  Unresolved,  // the service's host name couldn't be looked up
  Silent,      // no answer within the time allowed
  Held,        // ESI asked the program to slow down (its error or rate limit)
  TooLarge,    // an answer larger than the cap it is read under: refused
  Unreadable,  // an answer that couldn't be read (not JSON, nested too deep, too many values, ...)
  Status,      // an answer with an error status
  BrokeOff,    // an answer that stopped part way
  LeftUnread,  // an answer the program didn't read: those being read at once would pass its bound
  Other,       // any other failure of the transfer
};

struct Failure {
  FailureKind kind = FailureKind::Other;
  // Silent: the time allowed; Held: the wait asked for (0 when not known).
  double seconds = 0.0;
  // Status and Unreadable: the answer's status (0 when there was none).
  long status = 0;
  // TooLarge: the cap ("8 MiB"); Unreadable and LeftUnread: why; Status: the answer's own words
  // (may be empty); BrokeOff and Other: the transfer's own text.
  std::string detail;
};

// Whether the request got no answer at all (refused, not found, silent, or another failure of
// the transfer): the place to look is the link between this machine and the service.
bool no_answer(FailureKind kind);

// What the service did, without its name: "refused the connection", "didn't answer within 12 s",
// "asked the program to slow down for 47 s", "sent an answer larger than 8 MiB, which was
// refused", "sent an answer that couldn't be read: {why}", "sent an answer that was left unread:
// {why}", "answered 503[: {words}]", "broke off its answer: {text}", "couldn't be found (its
// address doesn't resolve)", "couldn't be reached: {text}".
std::string failure_predicate(const Failure& failure);
// "{Service} {predicate}": a service written with an article starts upper case ("The EVE
// University wiki ..."), a name keeps its case ("zKillboard ...").
std::string failure_text(std::string_view service, const Failure& failure);
// "{service} {predicate}" as the service is written, for the words after a colon.
std::string failure_clause(std::string_view service, const Failure& failure);

// The failure of one read of `what` (an ESI path) from the service:
// - no answer: "{service} unreachable on {what}: {predicate}";
// - Held: "{service} asked the program to slow down for {secs} s; {what} was not sent";
// - TooLarge: "{service}'s answer on {what} was larger than {cap} and was refused";
// - BrokeOff: "{service}'s answer on {what} broke off: {text}";
// - LeftUnread: "{service}'s answer on {what} was left unread: {why}";
// - Status and Unreadable: "{service} {status} on {what}: {detail}"; an unreadable answer of no
//   known status: "{service}'s answer on {what} couldn't be read: {detail}".
std::string read_failure_text(std::string_view service, std::string_view what, const Failure& failure);

// What became of a write (a request that changes something in the game) that got no usable
// answer: what the player needs to know is whether the change may have been made.
enum class WriteFate {
  NotStarted,  // the time it had (failure.seconds) ran out before it could be sent
  NotSent,     // it never reached the service: refused, not found, held back by its wait
  Sent,        // it went out: the service may have made the change
};

// What a write that may have been made says after what happened to it.
inline constexpr std::string_view MAY_BE_MADE =
    "the change may already be made: check in the game before pressing again";

// The failure of a write of `what` to the service:
// - NotStarted: "{what} was not sent to {service}: the {secs} s this request may wait had run out";
// - NotSent: read_failure_text, saying it was not sent ("..., so it was not sent" where the words
//   don't already);
// - Sent without an answer (silent, broken off, lost): "{service} hasn't answered {what} within
//   {secs} s; {MAY_BE_MADE}", "{service}'s answer on {what} broke off: {text}; {MAY_BE_MADE}",
//   "{service} hasn't answered {what}: {text}; {MAY_BE_MADE}";
// - an answer that came (an error status, an unreadable body): read_failure_text.
std::string write_failure_text(std::string_view service, std::string_view what, const Failure& failure, WriteFate fate);
// The same without the write, after the name of what it was for: "not sent to {service}: ...",
// "{Service} refused the connection, so it was not sent", "{Service} hasn't answered within
// {secs} s; {MAY_BE_MADE}", failure_text for an answer.
std::string write_failure_cause(std::string_view service, const Failure& failure, WriteFate fate);

// "{Services} didn't answer within {secs} s" for every group of services with the same cause,
// the services joined with ", " and " and ", a group with a cause of its own (a predicate of
// failure_predicate) saying that instead; the groups joined with "; " in the order of their
// first service, the first upper case as in failure_text. Each pair is (service, cause), the cause empty
// for a silent service.
std::string services_failure_text(const std::vector<std::pair<std::string, std::string>>& services, double secs);

// Seconds written shortest ("12", "0.5", "47").
std::string seconds_words(double secs);

}  // namespace kestrin::domain
