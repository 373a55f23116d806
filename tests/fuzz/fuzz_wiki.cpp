// Fuzz target: wiki pages (the mission guide's wikitext and the page header read from the
// title or the Missiondetails template, the gas cloud tables, markup cleaning). The first
// line of the input is the page title, the rest its wikitext.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "domain/mission_guide.hpp"
#include "domain/mission_header.hpp"
#include "domain/mission_wikitext.hpp"
#include "domain/sites.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrin::domain;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto cut = text.find('\n');
  const std::string_view title = text.substr(0, cut);
  const std::string_view wikitext = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);

  (void)parse_mission_title(title);
  (void)parse_faction_title(title);
  (void)level_from_text(title);
  (void)missiondetails_level(wikitext);
  (void)parse_missiondetails(title, wikitext);

  const auto guide = parse_mission_guide(title, wikitext);
  for (const auto* section : sections_with_npcs(guide)) {
    for (const auto& group : section->groups) {
      for (const auto& ranked : ranked_npc_rows(group)) (void)ranked;
    }
  }
  for (const auto& call : find_templates(wikitext, "Missiondetails")) (void)split_template_params(call.params);
  (void)clean_wiki_markup(wikitext);
  (void)parse_wiki_tables(wikitext);
  return 0;
}
