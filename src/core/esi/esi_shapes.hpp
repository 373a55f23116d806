#pragma once
// What ESI sends: the success status of every request this program makes and the kinds of the
// answer members it reads, per method and path, as ESI's OpenAPI description gives them at the
// compatibility date sent. A member that is present with another kind makes the answer an
// error naming the member (read with its fallback, it would pass for 0 or nothing); a member
// that is missing keeps the reader's default.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrin::core {

enum class EsiKind { integer, number, string, boolean, array, object };

// A member path inside an answer: names joined by ".", "[]" after a name (or alone, at the
// start) for every element of an array, "" for the answer itself: "players",
// "skills[].skill_id", "[].type_id", "[]" (every element of a list of ids).
struct EsiMember {
  std::string_view path;
  EsiKind kind;
};

// What a request does in the game, and so whether it may be sent again when no answer, or one
// of ESI's server errors, says nothing of whether it was done.
enum class EsiEffect {
  none,        // a read, also one ESI answers to a POST (a name or id look-up)
  repeatable,  // a write that a second copy changes no further (a standing set, contacts removed)
  once,        // a write that a second copy would make again (a waypoint, an invite, a window)
};

// The answers of one request: its method and path, "/characters/{}/skills", where "{}" stands
// for an id and "*" for any other segment (a killmail's hash).
struct EsiShape {
  std::string_view method;  // "GET", "POST", "PUT" or "DELETE"
  std::string_view pattern;
  // The success ESI documents: 200 for every read; a write may answer 201 with what it made,
  // or 204 without a body.
  std::uint16_t status = 200;
  std::span<const EsiMember> members;
  EsiEffect effect = EsiEffect::none;
};

// The table: every write this program makes, and the reads whose members it checks.
std::span<const EsiShape> esi_shapes();
// The table's row for a request (leading "/", no query), if it has one.
const EsiShape* esi_shape(std::string_view method, std::string_view path);
// The effect of a request: its row's, else a GET reads, a POST is done once, a PUT or a DELETE
// may be repeated.
EsiEffect esi_effect(std::string_view method, std::string_view path);

// Whether a request path (leading "/", no query) is one of the pattern's: "{}" matches a
// segment of decimal digits, "*" any segment that isn't empty, and a "/" at the end of the
// path is ignored.
bool esi_path_matches(std::string_view pattern, std::string_view path);

// The first member of the answer to `method` on `path` whose kind is not the one ESI sends, as
// the text of an error: "the answer's \"players\" is a string, not an integer", "the answer is
// an object, not an array"; nothing when every member read has its kind, or the request is not
// in the table.
std::optional<std::string> esi_shape_problem(std::string_view method, std::string_view path,
                                             const nlohmann::json& answer);
// The same for one page of a paged GET read as text (the readers that never keep a whole
// answer parsed); nothing for a text that isn't JSON, which its reader refuses by its own rule.
std::optional<std::string> esi_page_shape_problem(std::string_view path, std::string_view text);

}  // namespace kestrin::core
