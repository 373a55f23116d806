#pragma once
// What ESI sends: the kinds of the answer members this program reads, per path, as ESI's
// OpenAPI description gives them at the compatibility date sent. A member that is present with
// another kind makes the answer an error naming the member (read with its fallback, it would
// pass for 0 or nothing); a member that is missing keeps the reader's default.
#include <nlohmann/json.hpp>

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

// The answers of one request path: "/characters/{}/skills", where "{}" stands for an id and
// "*" for any other segment (a killmail's hash).
struct EsiShape {
  std::string_view pattern;
  std::span<const EsiMember> members;
};

// The table of every path this program reads.
std::span<const EsiShape> esi_shapes();

// Whether a request path (leading "/", no query) is one of the pattern's: "{}" matches a
// segment of decimal digits, "*" any segment that isn't empty, and a "/" at the end of the
// path is ignored.
bool esi_path_matches(std::string_view pattern, std::string_view path);

// The first member of the answer to `path` whose kind is not the one ESI sends, as the text of
// an error: "the answer's \"players\" is a string, not an integer", "the answer is an object,
// not an array"; nothing when every member read has its kind, or the path is not in the table.
std::optional<std::string> esi_shape_problem(std::string_view path, const nlohmann::json& answer);
// The same for one page of a paged answer read as text (the readers that never keep a whole
// answer parsed); nothing for a text that isn't JSON, which its reader refuses by its own rule.
std::optional<std::string> esi_page_shape_problem(std::string_view path, std::string_view text);

}  // namespace kestrin::core
