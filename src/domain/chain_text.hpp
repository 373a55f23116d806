#pragma once
// The chain as plain text ("Varnholt chain v1"): writing links out, reading them back with an
// error text per bad line, naming and resolving the systems in it, and choosing which of the
// read links are worth saving over the stored ones.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/chain_map.hpp"
#include "domain/chain_model.hpp"

namespace kestrin::domain {

inline constexpr std::string_view CHAIN_TEXT_HEADER = "Varnholt chain v1";

using SystemNamer = std::function<std::string(std::int64_t)>;
using SystemResolver = std::function<std::optional<std::int64_t>(std::string_view)>;

// The header and one line per link, in the order given, joined by line feeds.
std::string chain_to_text(const std::vector<WhLink>& links, const SystemNamer& name_of);

struct ParsedChainText {
  std::vector<WhLink> links;        // in line order
  std::vector<std::string> errors;  // "Line {}: ...", in line order
};
// Never fails as a whole: every bad line becomes one error text. Times are finite decimal
// numbers only.
ParsedChainText parse_chain_text(std::string_view text, const SystemResolver& resolve);

// The map's name of the system, else its id in decimal.
std::string chain_system_name(const StarMap* map, std::int64_t id);
// A decimal id the map knows, else the system whose name equals the text ignoring ASCII case.
std::optional<std::int64_t> resolve_chain_system(const StarMap& map, std::string_view text);

// The parsed links still live at `now` that no stored link of the same pair is as new as.
std::vector<WhLink> links_to_import(const std::vector<WhLink>& parsed, const LinkMap& stored, double now);

}  // namespace kestrin::domain
