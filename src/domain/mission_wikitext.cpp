#include "domain/mission_wikitext.hpp"

#include <array>
#include <cstdint>
#include <limits>

#include "domain/text.hpp"

namespace kestrin::domain {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::size_t skip_ascii_ws(std::string_view text, std::size_t i) {
  while (i < text.size() && is_ascii_ws(text[i])) ++i;
  return i;
}

// Skips Unicode white space from i, never past `limit`.
std::size_t skip_unicode_ws(std::string_view text, std::size_t i, std::size_t limit) {
  while (i < limit) {
    std::size_t n = unicode_space_len(text.substr(i, limit - i));
    if (n == 0) break;
    i += n;
  }
  return i;
}

bool pair_at(std::string_view text, std::size_t i, char a, char b) {
  return i + 1 < text.size() && text[i] == a && text[i + 1] == b;
}

// Where brace counting from a "{{" ends. Read from a position, the text is a chain of tokens:
// "{{" (+1), "}}" (-1) and single characters, so every position has one successor and the
// chains of all calls run forward through the same positions. With H(p) the sum of the tokens
// from p to the end, a call opened at s closes at the first position r of its chain where
// H(r) = H(s). up[q], the first position of q's chain whose H is one above H(q), gives that
// for every call from one backward sweep: end = up[s + 2].
class BraceEnds {
 public:
  explicit BraceEnds(std::string_view text) : text_(text) {}

  // The position just after the "}}" closing the call whose "{{" stands at s; npos when the
  // text ends first.
  std::size_t end_of(std::size_t s) {
    if (up_.empty()) build();
    std::uint32_t r = up_[s + 2];
    return r == NONE ? npos : r;
  }

 private:
  static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

  void build() {
    const std::size_t n = text_.size();
    up_.assign(n + 1, NONE);
    for (std::size_t q = n; q-- > 0;) {
      if (pair_at(text_, q, '{', '{')) {
        std::uint32_t after = up_[q + 2];
        up_[q] = after == NONE ? NONE : up_[after];
      } else if (pair_at(text_, q, '}', '}')) {
        up_[q] = static_cast<std::uint32_t>(q + 2);
      } else {
        up_[q] = up_[q + 1];
      }
    }
  }

  std::string_view text_;
  std::vector<std::uint32_t> up_;
};

// Brace counting from the "{{" at s, step by step: the position after the closing "}}", or
// npos when the text ends first. Used where the scan resumes after the call, so each byte is
// counted once.
std::size_t count_braces_from(std::string_view text, std::size_t s) {
  std::size_t depth = 0, k = s;
  while (k < text.size()) {
    if (pair_at(text, k, '{', '{')) {
      ++depth;
      k += 2;
    } else if (pair_at(text, k, '}', '}')) {
      if (depth == 1) return k + 2;
      if (depth > 1) --depth;
      k += 2;
    } else {
      ++k;
    }
  }
  return npos;
}

// The parameter part of a call split at the '|' outside nested "{{ }}" and "[[ ]]".
std::vector<std::string> split_params(std::string_view rest) {
  std::vector<std::string> out;
  std::size_t depth = 0, start = 0, k = 0;
  while (k < rest.size()) {
    if (pair_at(rest, k, '{', '{') || pair_at(rest, k, '[', '[')) {
      ++depth;
      k += 2;
    } else if (pair_at(rest, k, '}', '}') || pair_at(rest, k, ']', ']')) {
      if (depth > 0) --depth;
      k += 2;
    } else if (rest[k] == '|' && depth == 0) {
      out.emplace_back(rest.substr(start, k - start));
      start = ++k;
    } else {
      ++k;
    }
  }
  out.emplace_back(rest.substr(start));
  return out;
}

bool is_param_name(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(name.front())) return false;
  for (char c : name.substr(1)) {
    if (!(letter(c) || (c >= '0' && c <= '9') || c == ' ' || c == '_')) return false;
  }
  return true;
}

bool iequals_at(std::string_view text, std::size_t pos, std::string_view word) {
  return pos <= text.size() && text.size() - pos >= word.size() && iequals_ascii(text.substr(pos, word.size()), word);
}

// Builds a pass's output from the untouched spans of its input and the replacements between
// them; the input stays as it is when nothing was replaced.
class Rewrite {
 public:
  explicit Rewrite(std::string_view text) : text_(text) {}
  // Copies the input up to `from`, then `with` in place of [from, to).
  void replace(std::size_t from, std::size_t to, std::string_view with) {
    if (!changed_) out_.reserve(text_.size());
    changed_ = true;
    out_.append(text_.substr(copied_, from - copied_));
    out_.append(with);
    copied_ = to;
  }
  void finish(std::string& text) {
    if (!changed_) return;
    out_.append(text_.substr(copied_));
    text = std::move(out_);
  }

 private:
  std::string_view text_;
  std::string out_;
  std::size_t copied_ = 0;
  bool changed_ = false;
};

// 1. Ship, item and colour templates become their first argument.
void unwrap_inline_templates(std::string& text) {
  const std::string_view t = text;
  std::size_t s = t.find("{{");
  if (s == npos) return;
  static constexpr std::array<std::string_view, 5> NAMES = {"sh", "ship", "item", "co", "color"};
  const std::size_t n = t.size();
  BraceEnds ends(t);
  NextFinder pipe(t, "|");
  NextFinder brace(t, "{}", true);
  Rewrite out(t);
  for (; s != npos; s = t.find("{{", s + 1)) {
    const std::size_t p = skip_ascii_ws(t, s + 2);
    std::size_t name_end = npos;
    for (auto name : NAMES) {
      if (iequals_at(t, p, name) && p + name.size() < n) {
        char next = t[p + name.size()];
        if (next == '|' || next == '}' || is_ascii_ws(next)) {
          name_end = p + name.size();
          break;
        }
      }
    }
    if (name_end == npos) continue;
    const std::size_t end = ends.end_of(s);
    const std::size_t body_end = end == npos ? n : end - 2;
    const std::size_t b = skip_unicode_ws(t, name_end, body_end);
    if (b >= body_end || t[b] != '|') continue;
    const std::size_t a = b + 1;
    const std::size_t arg_end = std::min(pipe.from(a), body_end);
    if (brace.from(a) < arg_end) continue;
    out.replace(s, end == npos ? n : end, trim_unicode(t.substr(a, arg_end - a)));
    s = (end == npos ? n : end) - 1;  // the next "{{" is looked for after the template
  }
  out.finish(text);
}

// 2. Innermost remaining templates are dropped.
void drop_templates(std::string& text) {
  const std::string_view t = text;
  std::size_t s = t.find("{{");
  if (s == npos) return;
  NextFinder close(t, "}}");
  NextFinder brace(t, "{}", true);
  Rewrite out(t);
  for (; s != npos; s = t.find("{{", s + 1)) {
    const std::size_t c = close.from(s + 2);
    if (c == npos) break;  // no later "{{" has a closing one either
    if (brace.from(s + 2) != c) continue;
    out.replace(s, c + 2, "");
    s = c + 1;
  }
  out.finish(text);
}

// 3. Wiki links keep the text after their last '|'.
void unwrap_wiki_links(std::string& text) {
  const std::string_view t = text;
  std::size_t s = t.find("[[");
  if (s == npos) return;
  NextFinder close(t, "]]");
  Rewrite out(t);
  for (; s != npos; s = t.find("[[", s + 1)) {
    const std::size_t c = close.from(s + 2);
    if (c == npos) break;
    std::string_view inner = t.substr(s + 2, c - s - 2);
    std::size_t bar = inner.rfind('|');
    out.replace(s, c + 2, bar == npos ? inner : inner.substr(bar + 1));
    s = c + 1;
  }
  out.finish(text);
}

// 4. External links keep their label (the text after the first white space).
void unwrap_external_links(std::string& text) {
  const std::string_view t = text;
  std::size_t s = t.find('[');
  if (s == npos) return;
  NextFinder close(t, "]");
  Rewrite out(t);
  for (; s != npos; s = t.find('[', s + 1)) {
    std::string_view after = t.substr(s + 1);
    if (!(after.starts_with("http://") || after.starts_with("https://") || after.starts_with("//"))) continue;
    const std::size_t c = close.from(s + 1);
    if (c == npos) break;
    std::string_view inner = t.substr(s + 1, c - s - 1);
    std::string_view label;
    for (std::size_t k = 0; k < inner.size(); ++k) {
      if (std::size_t w = unicode_space_len(inner.substr(k))) {
        label = inner.substr(k + w);
        label.remove_prefix(skip_unicode_ws(label, 0, label.size()));
        break;
      }
    }
    out.replace(s, c + 1, label);
    s = c;
  }
  out.finish(text);
}

// 5. Every run of k apostrophes keeps k mod 2 of them (removing the first "''" while any is left).
void drop_quote_marks(std::string& text) {
  if (text.find("''") == npos) return;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\'') {
      out += text[i++];
      continue;
    }
    std::size_t run = 0;
    while (i < text.size() && text[i] == '\'') ++i, ++run;
    if (run % 2 == 1) out += '\'';
  }
  text = std::move(out);
}

// 6. "<br>", "<br/>" and "<br />" (any letter case) become line feeds. The three forms never
// overlap and a line feed starts none of them, so one sweep does the three replacements.
void break_tags_to_line_feeds(std::string& text) {
  const std::string_view t = text;
  std::size_t s = t.find('<');
  if (s == npos) return;
  Rewrite out(t);
  for (; s != npos; s = t.find('<', s + 1)) {
    for (std::string_view tag : {"<br>", "<br/>", "<br />"}) {
      if (iequals_at(t, s, tag)) {
        out.replace(s, s + tag.size(), "\n");
        s += tag.size() - 1;
        break;
      }
    }
  }
  out.finish(text);
}

// 7. Tags go: from each '<' through the first '>' after it.
void drop_tags(std::string& text) {
  const std::string_view t = text;
  std::size_t s = t.find('<');
  if (s == npos) return;
  Rewrite out(t);
  while (s != npos) {
    std::size_t g = t.find('>', s + 1);
    if (g == npos) break;  // no '<' from here on has a '>' after it
    out.replace(s, g + 1, "");
    s = t.find('<', g + 1);
  }
  out.finish(text);
}

// 8. "&nbsp;" becomes a blank.
void nbsp_to_blank(std::string& text) {
  const std::string_view t = text;
  std::size_t s = t.find("&nbsp;");
  if (s == npos) return;
  Rewrite out(t);
  for (; s != npos; s = t.find("&nbsp;", s + 6)) out.replace(s, s + 6, " ");
  out.finish(text);
}

// 9. Runs of blanks and tabs become one blank.
void collapse_blanks(std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!in_run) out += ' ';
      in_run = true;
    } else {
      out += c;
      in_run = false;
    }
  }
  text = std::move(out);
}

}  // namespace

std::size_t NextFinder::from(std::size_t pos) {
  if (asked_ != npos && pos >= asked_ && (found_ == npos || found_ >= pos)) return found_;
  asked_ = pos;
  found_ = any_of_ ? text_.find_first_of(needle_, pos) : text_.find(needle_, pos);
  return found_;
}

std::pair<bool, std::size_t> match_template_name(std::string_view text, std::size_t pos, std::string_view name) {
  std::size_t p = pos;
  if (iequals_at(text, p, "template:")) p += 9;
  if (!iequals_at(text, p, name)) return {false, pos};
  return {true, p + name.size()};
}

std::vector<TemplateCall> find_templates(std::string_view text, std::string_view name) {
  std::vector<TemplateCall> out;
  const std::size_t n = text.size();
  std::size_t pos = 0;
  for (;;) {
    const std::size_t s = text.find("{{", pos);
    if (s == npos) break;
    auto [matched, after] = match_template_name(text, skip_ascii_ws(text, s + 2), name);
    const std::size_t j = matched ? skip_ascii_ws(text, after) : n;
    if (j >= n || (text[j] != '|' && text[j] != '}')) {
      pos = s + 2;
      continue;
    }
    const std::size_t close = count_braces_from(text, s);
    TemplateCall call;
    call.start = s;
    call.end = close == npos ? n : close;
    const std::size_t body_end = close == npos ? n : close - 2;
    if (text[j] == '|') call.params = split_params(text.substr(j + 1, body_end - (j + 1)));
    pos = call.end;
    out.push_back(std::move(call));
  }
  return out;
}

TemplateParams split_template_params(const std::vector<std::string>& params) {
  TemplateParams out;
  for (const auto& raw : params) {
    std::string_view p = raw;
    std::size_t eq = p.find('=');
    if (eq != npos) {
      std::string_view key = trim_unicode(p.substr(0, eq));
      if (is_param_name(key)) {
        out.named[std::string(key)] = std::string(trim_unicode(p.substr(eq + 1)));
        continue;
      }
    }
    out.positional.emplace_back(trim_unicode(p));
  }
  return out;
}

std::string clean_wiki_markup(std::string_view markup) {
  std::string text(markup);
  unwrap_inline_templates(text);
  drop_templates(text);
  unwrap_wiki_links(text);
  unwrap_external_links(text);
  drop_quote_marks(text);
  break_tags_to_line_feeds(text);
  drop_tags(text);
  nbsp_to_blank(text);
  collapse_blanks(text);
  return std::string(trim_unicode(text));
}

}  // namespace kestrin::domain
