#pragma once
// Wikitext tools of the mission guides: template calls with their parameters, and wiki markup
// turned into plain text. Positions are byte offsets; every pass runs in linear time.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::domain {

// One call of a template: from its "{{" to just after its "}}" (the text's end when never
// closed), with the raw, untrimmed parameter texts.
struct TemplateCall {
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<std::string> params;
  bool operator==(const TemplateCall&) const = default;
};

// The parameters of one call: positional values in order, named values by key in byte order
// (Faction, Faction1, Faction10, Faction2).
struct TemplateParams {
  std::vector<std::string> positional;
  std::map<std::string, std::string> named;
};

// The first occurrence at or after a position, for scans that move forward through a text:
// the last answer stands while it lies at or after the position asked, so a whole scan costs
// one sweep however many openings stay unclosed. Any order of positions is answered correctly;
// only the forward order is cheap.
class NextFinder {
 public:
  // A fixed needle, or (any_of) any one of its characters. Both texts must outlive the finder.
  NextFinder(std::string_view text, std::string_view needle, bool any_of = false)
      : text_(text), needle_(needle), any_of_(any_of) {}
  std::size_t from(std::size_t pos);

 private:
  std::string_view text_;
  std::string_view needle_;
  bool any_of_;
  std::size_t asked_ = std::string_view::npos;
  std::size_t found_ = std::string_view::npos;
};

// Whether `name` starts at `pos` (after an optional "template:" prefix, ASCII letters folded),
// and the position after it.
std::pair<bool, std::size_t> match_template_name(std::string_view text, std::size_t pos, std::string_view name);

// Every top-level call of the template, in text order; a call of the same name nested inside
// one already found is not reported.
std::vector<TemplateCall> find_templates(std::string_view text, std::string_view name);

// Splits raw parameters at their first '=' into named values (a name is an ASCII letter, then
// letters, digits, blanks or underscores); the rest stay positional. All values are trimmed.
TemplateParams split_template_params(const std::vector<std::string>& params);

// Plain text of a piece of wiki markup: ship, item and colour templates give their first
// argument, other templates, tags and markup go, links keep their label.
std::string clean_wiki_markup(std::string_view markup);

}  // namespace kestrin::domain
