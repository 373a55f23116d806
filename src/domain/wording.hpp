#pragma once
// The wording of built texts: a count with the noun that agrees with it ("1 pilot", "2
// pilots"), the decimals that keep figures shown side by side apart and true to the span they
// show, and the notes of reads that never reached ESI, or that ESI's hold kept back, folded
// into one per cause.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::domain {

// "{n} {singular}" for 1, "{n} {plural}" otherwise; n with "," every three digits.
std::string count_of(std::int64_t n, std::string_view singular, std::string_view plural);
// The noun alone: `singular` for 1, `plural` otherwise.
std::string_view noun_for(std::int64_t n, std::string_view singular, std::string_view plural);

// The fewest decimals, from `fewest` up to `most`, with which every two neighbouring values
// that differ are written differently (fixed notation, correctly rounded, no "-" on a written
// zero) and, when that takes more than `fewest`, no value but 0 is written as zero; `most`
// when no count up to it does. 4.95 and 5.12 need 1 ("5.0", "5.1"); 5,001,000 and 5,004,000
// in millions need 3; 0.004 and 0.006 need 3, not 2 ("0.00", "0.01").
unsigned decimals_apart(const std::vector<double>& values, unsigned fewest, unsigned most);

// The fewest decimals, from `fewest` up to `most`, with which every value is written (fixed
// notation, correctly rounded) at most `tolerance` away from itself; `most` when no count up
// to it does. Values that aren't numbers are left out.
unsigned decimals_within(const std::vector<double>& values, double tolerance, unsigned fewest, unsigned most);

// How far a figure of a range or an axis may be written from its value: 2 % of the span shown.
inline constexpr double SPAN_SHARE_MOVED = 0.02;

// The decimals of figures shown together over a span (an axis's ticks over its range, the two
// ends of a range): the fewest, from `fewest` up to `most`, that keep neighbours apart
// (decimals_apart) and move no figure by more than SPAN_SHARE_MOVED of the span. 3.40 and 4.60
// need 1 ("3.4", "4.6"), where "3" and "5" are apart but 0.4 off on a span of 1.2. Without a
// span (0 or not a number) only the first rule holds.
unsigned decimals_for_span(const std::vector<double>& values, double span, unsigned fewest, unsigned most);

// A line about a pilot: "{pilot}: {text}", or the text alone when it names the pilot already
// (a token refresh's "EVE SSO failed for {pilot} just now; ..."), so no line names her twice.
std::string pilot_line(std::string_view pilot, std::string_view text);
// Whether the line is about the pilot: it names the pilot as a whole word (not "Ann" in
// "Annual").
bool names_pilot(std::string_view line, std::string_view pilot);

// The text ending in one full stop: "." added when it has none.
std::string with_full_stop(std::string_view text);
// The sentences in order, each ending in one full stop, joined with a space: a part that ends
// in "." gets no second one, empty parts are left out.
std::string join_sentences(const std::vector<std::string>& parts);

// "Couldn't use {pilot}'s login.", then the cause when there is one.
std::string unusable_login_line(std::string_view pilot, std::string_view cause);

// The notes in order with each text said once: a text seen before is left out, and the lines
// "{who}: {cause}" of one cause (who being a name without ": ") are written as one, where the
// first of them stood, "{who}, {who}: {cause}"; past NAMES_SAID names, "{who}, ... {who} and
// {n} more: {cause}". The lines of unusable_login_line of one cause are alike written
// "Couldn't use the logins of {who}, {who}. {cause}".
inline constexpr std::size_t NAMES_SAID = 10;
std::vector<std::string> notes_said_once(const std::vector<std::string>& notes);

// Why a sync of every pilot read nothing for want of a pilot to read, as a note (no full stop,
// as the notes of failed reads): with none stored "No pilot is logged in, so no {what} was
// read", with `stored` pilots of which none could be tried "No pilot's login can read its
// {what}: add the character again on EVE access"; nothing once a pilot was tried.
std::optional<std::string> no_pilot_to_read(std::size_t stored, std::size_t tried, std::string_view what);

// "ESI asked to wait {secs} s before {before}", secs written shortest ("47", "0.5", "1e+09").
std::string asked_to_wait_text(double secs, std::string_view before);

// The notes in order, with every run of notes of the form "[who: ]ESI unreachable on {path}:
// {cause}" that share a cause written once, where the first of them stood, as "[who, ...: ]ESI
// unreachable on {n} reads: {cause}" (the distinct "who" parts in order, past NAMES_SAID of them
// "{who}, ... {who} and {n} more"; none when no note of the cause had one). The reads that ESI's error-limit hold kept
// back, "[who: ]ESI asked the program to slow down for {secs} s; {path} was not sent", are folded alike into one note
// whatever their waits: "[who, ...: ]ESI asked the program to slow down for [up to ]{longest} s;
// {n} reads were not sent" ("up to" when the waits differ). A cause or hold of one note keeps
// its note unchanged, as does every other note.
std::vector<std::string> fold_unreachable_notes(const std::vector<std::string>& notes);

// A scan's or a sync's notes as one text: the unreachable reads folded, each cause said once
// (notes_said_once) and the notes joined as sentences (join_sentences).
std::string notes_text(const std::vector<std::string>& notes);

}  // namespace kestrin::domain
