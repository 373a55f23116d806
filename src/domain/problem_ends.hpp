#pragma once
// What a kept problem's text tells of its cause, read back from the words the program writes
// (domain/failure_words, the login and static-data texts), so that the problem can end with
// its cause: a pilot's login made again, the star map installed, a service answering again.
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::domain {

// Whether the line tells of the pilot's login as one to make again or one that couldn't be
// used ("{pilot}'s login has expired ...", "Couldn't use {pilot}'s login.", "{pilot} needs a new
// login.", "{pilot}: Login expired. ...", "{pilot}: allow contacts by logging in again ..."): it
// names the pilot as a whole word (names_pilot) and speaks of a login.
bool tells_of_pilots_login(std::string_view line, std::string_view pilot);

// Whether the text tells of static data that is missing or can't be used: every such text
// names the star map, the SDE, the static data or universe.db.
bool tells_of_missing_static_data(std::string_view text);

// One read that a text tells of as failed: the service as the texts name it ("ESI",
// "zKillboard", "the EVE University wiki") and what was read (an ESI path); `what` is empty
// where the text blames the service as a whole: it refused the connection, couldn't be found or
// couldn't be reached, or the text names no single read (a failure without a path, or a note
// folded from several reads).
struct FailedRead {
  std::string service;
  std::string what;
  bool operator==(const FailedRead&) const = default;
};

// The failed reads the text tells of, in the order it names them, for the services given (as
// failure_words writes them: read_failure_text, failure_text and the folded notes of
// fold_unreachable_notes); a service may start the text upper case ("The EVE University wiki").
std::vector<FailedRead> failed_reads_told(std::string_view text, const std::vector<std::string>& services);

// Whether a good answer of `service` to a read of `what` ends what the text tells: a failure of
// that very read, or a failure that blames the service as a whole (FailedRead with no `what`).
bool answer_ends(std::string_view text, std::string_view service, std::string_view what);

}  // namespace kestrin::domain
