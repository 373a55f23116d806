/*
 * Turns template source into text in three stages: a lexer cuts the source into tokens, a
 * recursive-descent parser builds a tree of nodes and expressions, and a renderer walks that tree
 * over a JSON context, appending to one output string. The tree is not changed by a render, so one
 * parse serves many renders. Errors at any depth are thrown as Failure with a line number and
 * become error text in Template::parse and Template::render. TemplateEnv keeps parsed templates by
 * name and picks HTML escaping from the name's ending.
 */
#include "app/web/template.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include "domain/url.hpp"

namespace kestrin::app {
namespace {
using nlohmann::json;

// Nesting limit for blocks and for expressions, so no template can exhaust the stack.
constexpr int kMaxDepth = 100;

// Thrown inside the engine and turned into the error text at the parse/render boundary.
struct Failure {
  std::string message;
  int line;
};

// Because this never returns, callers can end a branch or a whole function with it and need no
// value to return.
[[noreturn]] void fail(int line, std::string message) { throw Failure{std::move(message), line}; }

std::string error_text(std::string_view kind, const Failure& f, const std::string& name) {
  if (name.empty()) return fmt::format("{}: {} (line {})", kind, f.message, f.line);
  return fmt::format("{}: {} ({} line {})", kind, f.message, name, f.line);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

int count_lines(std::string_view s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view trim_right(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// ---------------------------------------------------------------------------------------------------------------
// Lexer

enum class Tok : std::uint8_t {
  text,
  var_begin,
  var_end,
  block_begin,
  block_end,
  name,
  string,
  integer,
  floating,
  op,
  eof
};

// The text is a copy, so tokens do not depend on the source staying alive. It holds a name, a
// decoded string, a number's digits or an operator, and is empty for tag marks; ival or fval is
// filled only for the matching number kind.
struct Token {
  Tok kind;
  std::string text;
  int line;
  std::int64_t ival = 0;
  double fval = 0;
};

// Works in two modes: outside tags it collects plain text up to the next opening mark, inside a
// tag lex_tag cuts names, numbers, strings and operators. A '-' beside a tag mark trims the text
// on that side, and lstrip_next_ carries that wish from a closed tag to the text after it.
class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  std::vector<Token> run() {
    for (;;) {
      std::size_t p = find_tag(pos_);
      bool rstrip = p != npos && p + 2 < src_.size() && src_[p + 2] == '-';
      // The text is emitted only once the next tag is found, because a '-' in that tag decides
      // whether its right end is trimmed. This also moves line_ up to the tag, so open_line below
      // is right.
      emit_text(src_.substr(pos_, p == npos ? npos : p - pos_), rstrip);
      if (p == npos) break;
      const char kind = src_[p + 1];
      const int open_line = line_;
      const std::size_t body = p + 2 + (rstrip ? 1 : 0);
      if (kind == '#') {
        std::size_t e = src_.find("#}", body);
        if (e == npos) fail(open_line, "unclosed comment");
        // The e > body test keeps one '-' from counting twice: in `{#-#}` it belongs to the
        // opening mark and trims only the text before.
        lstrip_next_ = e > body && src_[e - 1] == '-';
        line_ += count_lines(src_.substr(p, e + 2 - p));
        pos_ = e + 2;
        continue;
      }
      // Tried before ordinary lexing, since the inside of a raw block may hold marks that would
      // not lex as a tag.
      if (kind == '%' && try_raw(p, body, open_line)) continue;
      pos_ = body;
      lex_tag(kind == '{' ? Tok::var_begin : Tok::block_begin, open_line);
    }
    // The token list ends in eof even for empty source; Parser::peek and Parser::next rely on
    // having that last token to stop at.
    out_.push_back({Tok::eof, "", line_});
    return std::move(out_);
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;

  // A '{' counts only when '{', '%' or '#' follows, so style rules and scripts with single braces
  // pass through as text.
  std::size_t find_tag(std::size_t from) const {
    for (std::size_t p = src_.find('{', from); p != npos; p = src_.find('{', p + 1)) {
      if (p + 1 < src_.size() && (src_[p + 1] == '{' || src_[p + 1] == '%' || src_[p + 1] == '#')) return p;
    }
    return npos;
  }

  // Lines are counted on the untrimmed segment, because trimmed newlines still move later tokens
  // down. A segment trimmed to nothing gives no token.
  void emit_text(std::string_view seg, bool rstrip) {
    const int line = line_;
    line_ += count_lines(seg);
    if (lstrip_next_) seg = trim_left(seg);
    lstrip_next_ = false;
    if (rstrip) seg = trim_right(seg);
    if (!seg.empty()) out_.push_back({Tok::text, std::string(seg), line});
  }

  std::size_t skip_spaces(std::size_t q) const {
    while (q < src_.size() && is_space(src_[q])) ++q;
    return q;
  }

  // The name must end where the word does: `rawdata` is not taken for `raw`. The end of the source
  // also ends a word.
  bool word_at(std::size_t q, std::string_view w) const {
    return src_.substr(q, w.size()) == w && (q + w.size() >= src_.size() || !is_name_char(src_[q + w.size()]));
  }

  // `{% raw %}...{% endraw %}`: the inside is text, whatever it holds.
  bool try_raw(std::size_t p, std::size_t body, int open_line) {
    std::size_t q = skip_spaces(body);
    // Returning false leaves the lexer's state untouched, so the caller can go on and lex the same
    // tag in the ordinary way.
    if (!word_at(q, "raw")) return false;
    q = skip_spaces(q + 3);
    const bool lstrip_inside = q < src_.size() && src_[q] == '-';
    if (lstrip_inside) ++q;
    if (src_.substr(q, 2) != "%}") return false;
    const std::size_t start = q + 2;
    // Each `{%` inside is tested as a possible `endraw` tag; one that is anything else is passed
    // over and stays part of the text.
    for (std::size_t s = start;;) {
      std::size_t t = src_.find("{%", s);
      if (t == npos) fail(open_line, "unclosed 'raw' block, expected 'endraw'");
      std::size_t u = t + 2;
      const bool rstrip_inside = u < src_.size() && src_[u] == '-';
      if (rstrip_inside) ++u;
      u = skip_spaces(u);
      if (word_at(u, "endraw")) {
        u = skip_spaces(u + 6);
        const bool lstrip_after = u < src_.size() && src_[u] == '-';
        if (lstrip_after) ++u;
        if (src_.substr(u, 2) == "%}") {
          std::string_view inside = src_.substr(start, t - start);
          if (lstrip_inside) inside = trim_left(inside);
          if (rstrip_inside) inside = trim_right(inside);
          if (!inside.empty()) out_.push_back({Tok::text, std::string(inside), open_line});
          // Counts from the opening mark through the end of the closing tag in one go, as line_
          // was not moved while searching.
          line_ += count_lines(src_.substr(p, u + 2 - p));
          pos_ = u + 2;
          lstrip_next_ = lstrip_after;
          return true;
        }
      }
      s = t + 2;
    }
  }

  void lex_tag(Tok begin, int open_line) {
    out_.push_back({begin, "", open_line});
    const bool is_var = begin == Tok::var_begin;
    const char close = is_var ? '}' : '%';
    const std::size_t n = src_.size();
    int depth = 0;  // open brackets; "}}" closes the tag only outside them
    for (;;) {
      while (pos_ < n && is_space(src_[pos_])) line_ += src_[pos_++] == '\n';
      if (pos_ >= n) fail(open_line, is_var ? "unclosed '{{'" : "unclosed '{%'");
      const char c = src_[pos_];
      // In `{{ {"a": 1}}}` the first '}' brings depth from 1 to 0, and the two left then close the
      // tag. Without the depth test the map's own brace would be taken as half of the closing
      // mark.
      if (depth == 0) {
        // Tested before operators, so the '-' of `-}}` or `-%}` trims the following text instead
        // of becoming a minus sign.
        if (c == '-' && pos_ + 2 < n && src_[pos_ + 1] == close && src_[pos_ + 2] == '}') {
          lstrip_next_ = true;
          pos_ += 3;
          out_.push_back({is_var ? Tok::var_end : Tok::block_end, "", line_});
          return;
        }
        if (c == close && pos_ + 1 < n && src_[pos_ + 1] == '}') {
          pos_ += 2;
          out_.push_back({is_var ? Tok::var_end : Tok::block_end, "", line_});
          return;
        }
      }
      if (is_name_start(c)) {
        std::size_t e = pos_;
        while (e < n && is_name_char(src_[e])) ++e;
        out_.push_back({Tok::name, std::string(src_.substr(pos_, e - pos_)), line_});
        pos_ = e;
      } else if (is_digit(c)) {
        lex_number();
      } else if (c == '"' || c == '\'') {
        lex_string(c);
      } else {
        // Two-character operators are looked for first; otherwise "<=" would come out as "<"
        // followed by "=".
        static constexpr std::string_view two[] = {"==", "!=", "<=", ">="};
        std::string_view op;
        for (auto t : two) {
          if (src_.substr(pos_, 2) == t) op = t;
        }
        if (op.empty()) {
          // A lone '=' is accepted here although no expression uses it, which leaves the error to
          // the parser, where the message can say what was expected. Other unknown printable
          // characters are quoted in the message, and the rest are shown as hexadecimal bytes.
          if (std::string_view(".|,:()[]{}<>~-=").find(c) == npos) {
            const auto b = static_cast<unsigned char>(c);
            fail(line_, b > 0x20 && b < 0x7f ? fmt::format("unexpected character '{}'", c)
                                             : fmt::format("unexpected byte 0x{:02x}", b));
          }
          op = src_.substr(pos_, 1);
          if (c == '(' || c == '[' || c == '{') ++depth;
          if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
        }
        out_.push_back({Tok::op, std::string(op), line_});
        pos_ += op.size();
      }
    }
  }

  // Takes digits without a sign, as '-' is an operator of its own. The largest integer literal is
  // therefore 9223372036854775807, and one more is an error rather than a wrapped value.
  void lex_number() {
    const std::size_t n = src_.size();
    std::size_t e = pos_;
    while (e < n && is_digit(src_[e])) ++e;
    bool is_float = false;
    // The dot joins the number only when a digit follows; otherwise it is left as an operator, so
    // `1.x` becomes 1, '.', x.
    if (e + 1 < n && src_[e] == '.' && is_digit(src_[e + 1])) {
      is_float = true;
      ++e;
      while (e < n && is_digit(src_[e])) ++e;
    }
    Token t{is_float ? Tok::floating : Tok::integer, std::string(src_.substr(pos_, e - pos_)), line_};
    const char* first = src_.data() + pos_;
    const char* last = src_.data() + e;
    auto r = is_float ? std::from_chars(first, last, t.fval) : std::from_chars(first, last, t.ival);
    if (r.ec != std::errc{}) fail(line_, fmt::format("number {} is out of range", t.text));
    out_.push_back(std::move(t));
    pos_ = e;
  }

  void lex_string(char quote) {
    // Kept from the opening quote, because a string may run over several lines and is reported
    // where it begins.
    const int line = line_;
    std::string s;
    std::size_t q = pos_ + 1;
    for (;; ++q) {
      if (q >= src_.size()) fail(line, "unterminated string");
      char c = src_[q];
      if (c == quote) break;
      if (c == '\n') ++line_;
      if (c == '\\' && q + 1 < src_.size()) {
        char d = src_[++q];
        switch (d) {
          case 'n': s += '\n'; break;
          case 't': s += '\t'; break;
          case 'r': s += '\r'; break;
          case '\\':
          case '"':
          case '\'': s += d; break;
          default:
            // An unknown escape keeps its backslash: `\d` in the template stays two characters.
            s += '\\';
            s += d;
            break;
        }
        continue;
      }
      s += c;
    }
    out_.push_back({Tok::string, std::move(s), line});
    pos_ = q + 1;
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  int line_ = 1;
  bool lstrip_next_ = false;
  std::vector<Token> out_;
};

// ---------------------------------------------------------------------------------------------------------------
// Syntax tree

enum class Filter : std::uint8_t { safe, urlencode, tojson };
enum class Test : std::uint8_t { defined, undefined, none };
enum class Op : std::uint8_t { eq, ne, lt, gt, le, ge, and_, or_, concat };

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// One struct serves all expression kinds, and the field comments say which kind fills which.
// Operands sit in args in source order, so args[0] is the base of an attribute, index, filter or
// test.
struct Expr {
  enum class Kind : std::uint8_t { literal, name, attr, index, neg, not_, binary, filter, test, list, map };
  Kind kind;
  int line = 0;
  // One more than the tallest operand. Parser::make limits it, and so bounds how deep
  // Renderer::eval can recurse.
  int height = 1;
  json value;        // literal
  std::string name;  // name, attr
  Op op{};
  Filter filter{};
  Test test{};
  bool negated = false;       // "is not"
  std::vector<ExprPtr> args;  // operands; a map holds key, value, key, value, ...
};

struct Node;
using Body = std::vector<Node>;

struct Branch {
  ExprPtr cond;  // null for `else`
  Body body;
};

// A piece of the template's body; the tree nests through branches for `if` and through body and
// else_body for `for`.
struct Node {
  enum class Kind : std::uint8_t { text, output, if_, for_ };
  Node(Kind k, int l) : kind(k), line(l) {}
  Kind kind;
  int line = 0;
  std::string text;              // text
  ExprPtr expr;                  // output; for: the sequence
  std::string var;               // for
  std::vector<Branch> branches;  // if
  Body body, else_body;          // for
};

// ---------------------------------------------------------------------------------------------------------------
// Parser

std::string describe(const Token& t) {
  switch (t.kind) {
    case Tok::text: return "text";
    case Tok::var_begin: return "'{{'";
    case Tok::var_end: return "'}}'";
    case Tok::block_begin: return "'{%'";
    case Tok::block_end: return "'%}'";
    case Tok::name:
    case Tok::op: return fmt::format("'{}'", t.text);
    case Tok::string: return "a string";
    case Tok::integer:
    case Tok::floating: return "a number";
    case Tok::eof: return "the end of the template";
  }
  return "?";
}

// Each parse function starts at the first token of its construct and leaves i_ just after its
// last; parse_body alone stops in front of a closing tag. The token list is not changed after
// construction, so a Token reference stays good across later calls of next().
class Parser {
 public:
  explicit Parser(std::vector<Token> toks) : toks_(std::move(toks)) {}

  Body parse_template() { return parse_body({}, "", 0, 0); }

 private:
  // Looking past the end gives the final eof token again, so callers need no bounds check.
  const Token& peek(std::size_t k = 0) const { return toks_[std::min(i_ + k, toks_.size() - 1)]; }
  // Stays on the last token instead of stepping past it, so reading on at the end keeps yielding
  // eof.
  const Token& next() {
    const Token& t = toks_[i_];
    if (i_ + 1 < toks_.size()) ++i_;
    return t;
  }
  static bool is_op(const Token& t, std::string_view s) { return t.kind == Tok::op && t.text == s; }
  static bool is_name(const Token& t, std::string_view s) { return t.kind == Tok::name && t.text == s; }

  void expect_op(std::string_view s) {
    if (!is_op(peek(), s)) fail(peek().line, fmt::format("expected '{}', found {}", s, describe(peek())));
    next();
  }
  void expect_block_end() {
    if (peek().kind != Tok::block_end) fail(peek().line, fmt::format("expected '%}}', found {}", describe(peek())));
    next();
  }

  // Collects nodes until a tag named in ends. For the outermost body ends and opener are empty,
  // and only eof finishes it. The real closing word must stand last in ends, because the error
  // messages quote that one as expected.
  Body parse_body(std::initializer_list<std::string_view> ends, std::string_view opener, int opener_line, int depth) {
    if (depth > kMaxDepth) fail(peek().line, "blocks are nested too deeply");
    Body body;
    for (;;) {
      const Token& t = peek();
      switch (t.kind) {
        case Tok::text: {
          Node n{Node::Kind::text, t.line};
          n.text = t.text;
          body.push_back(std::move(n));
          next();
          break;
        }
        case Tok::var_begin: {
          next();
          Node n{Node::Kind::output, t.line};
          n.expr = parse_expr(0);
          if (peek().kind != Tok::var_end)
            fail(peek().line, fmt::format("expected '}}}}', found {}", describe(peek())));
          next();
          body.push_back(std::move(n));
          break;
        }
        case Tok::block_begin: {
          // Looks past the `{%` without consuming it, so that on a closing tag the caller still
          // finds the whole tag.
          const Token& kw = peek(1);
          if (kw.kind != Tok::name) fail(kw.line, fmt::format("expected a tag name, found {}", describe(kw)));
          for (auto e : ends) {
            if (kw.text == e) return body;  // the caller consumes the closing tag
          }
          next();
          next();
          if (kw.text == "if") {
            body.push_back(parse_if(kw.line, depth));
          } else if (kw.text == "for") {
            body.push_back(parse_for(kw.line, depth));
          } else if (kw.text == "endif" || kw.text == "endfor" || kw.text == "elif" || kw.text == "else" ||
                     kw.text == "endraw") {
            if (opener.empty()) fail(kw.line, fmt::format("unexpected '{}'", kw.text));
            fail(kw.line, fmt::format("unexpected '{}', expected '{}'", kw.text, *(ends.end() - 1)));
          } else {
            fail(kw.line, fmt::format("unknown tag '{}'", kw.text));
          }
          break;
        }
        // At the end of the source an open block is reported at the line of its opening tag, not
        // at the last line of the template.
        case Tok::eof:
          if (!opener.empty()) {
            fail(opener_line, fmt::format("unclosed '{}' block, expected '{}'", opener, *(ends.end() - 1)));
          }
          return body;
        default: fail(t.line, fmt::format("unexpected {}", describe(t)));
      }
    }
  }

  Node parse_if(int line, int depth) {
    Node n{Node::Kind::if_, line};
    ExprPtr cond = parse_expr(0);
    expect_block_end();
    for (;;) {
      Body b = parse_body({"elif", "else", "endif"}, "if", line, depth + 1);
      n.branches.push_back({std::move(cond), std::move(b)});
      // parse_body returned only because it saw `{%` and one of the three words, so these two
      // steps skip the mark and take the word.
      next();
      const Token& kw = next();
      if (kw.text == "elif") {
        cond = parse_expr(0);
        expect_block_end();
        continue;
      }
      expect_block_end();
      if (kw.text == "else") {
        // With `endif` as the only end allowed, a second `else` or an `elif` after `else` is
        // reported as unexpected.
        Body e = parse_body({"endif"}, "if", line, depth + 1);
        n.branches.push_back({nullptr, std::move(e)});
        next();
        next();
        expect_block_end();
      }
      return n;
    }
  }

  Node parse_for(int line, int depth) {
    Node n{Node::Kind::for_, line};
    const Token& v = next();
    if (v.kind != Tok::name) fail(v.line, fmt::format("expected a loop variable, found {}", describe(v)));
    // The renderer puts its own `loop` above the loop variable, so a variable of that name could
    // not be read.
    if (v.text == "loop") fail(v.line, "'loop' cannot be a loop variable");
    n.var = v.text;
    // Only one variable is taken: `for k, v in m` fails here with "expected 'in', found ','".
    if (!is_name(peek(), "in")) fail(peek().line, fmt::format("expected 'in', found {}", describe(peek())));
    next();
    n.expr = parse_expr(0);
    expect_block_end();
    n.body = parse_body({"else", "endfor"}, "for", line, depth + 1);
    next();
    if (next().text == "else") {
      expect_block_end();
      n.else_body = parse_body({"endfor"}, "for", line, depth + 1);
      next();
      next();
    }
    expect_block_end();
    return n;
  }

  // Builds every expression node and keeps the height limit in one place. Heights must be read
  // before args is moved into the node.
  static ExprPtr make(Expr::Kind kind, int line, std::vector<ExprPtr> args = {}) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->line = line;
    for (auto& a : args) e->height = std::max(e->height, a->height + 1);
    // The depth counters do not see chains, which are built in loops: `a ~ b ~ c` leans left and
    // grows by one level per operator. With the limit of 100, 99 operators reach height 100 and
    // pass, and one more fails.
    if (e->height > kMaxDepth) fail(line, "expression is nested too deeply");
    e->args = std::move(args);
    return e;
  }
  static std::vector<ExprPtr> two(ExprPtr a, ExprPtr b) {
    std::vector<ExprPtr> v;
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    return v;
  }
  static std::vector<ExprPtr> one(ExprPtr a) {
    std::vector<ExprPtr> v;
    v.push_back(std::move(a));
    return v;
  }
  static ExprPtr binary(Op op, int line, ExprPtr l, ExprPtr r) {
    auto e = make(Expr::Kind::binary, line, two(std::move(l), std::move(r)));
    e->op = op;
    return e;
  }

  // Lowest precedence first: `or`, `and`, `not`, comparison, `~`, unary minus, then filters and
  // tests, then `.` and `[`. Each level asks the next tighter one for its operands. The depth
  // grows only where a function re-enters itself, as with brackets, `not` and '-'.
  ExprPtr parse_expr(int depth) {
    if (depth > kMaxDepth) fail(peek().line, "expression is nested too deeply");
    ExprPtr l = parse_and(depth);
    while (is_name(peek(), "or")) {
      int line = next().line;
      l = binary(Op::or_, line, std::move(l), parse_and(depth));
    }
    return l;
  }

  ExprPtr parse_and(int depth) {
    ExprPtr l = parse_not(depth);
    while (is_name(peek(), "and")) {
      int line = next().line;
      l = binary(Op::and_, line, std::move(l), parse_not(depth));
    }
    return l;
  }

  // Binds looser than a comparison: `not a == b` means `not (a == b)`.
  ExprPtr parse_not(int depth) {
    if (!is_name(peek(), "not")) return parse_compare(depth);
    if (depth > kMaxDepth) fail(peek().line, "expression is nested too deeply");
    int line = next().line;
    return make(Expr::Kind::not_, line, one(parse_not(depth + 1)));
  }

  static bool compare_op(const Token& t, Op& op) {
    if (t.kind != Tok::op) return false;
    static constexpr std::pair<std::string_view, Op> ops[] = {{"==", Op::eq}, {"!=", Op::ne}, {"<", Op::lt},
                                                              {">", Op::gt},  {"<=", Op::le}, {">=", Op::ge}};
    for (auto [s, o] : ops) {
      if (t.text == s) {
        op = o;
        return true;
      }
    }
    return false;
  }

  ExprPtr parse_compare(int depth) {
    ExprPtr l = parse_concat(depth);
    Op op;
    if (!compare_op(peek(), op)) return l;
    int line = next().line;
    l = binary(op, line, std::move(l), parse_concat(depth));
    // Without this, `a < b < c` would stop after the first comparison and be reported as a stray
    // operator.
    if (compare_op(peek(), op)) fail(peek().line, "chained comparisons are not supported");
    return l;
  }

  ExprPtr parse_concat(int depth) {
    ExprPtr l = parse_unary(depth);
    while (is_op(peek(), "~")) {
      int line = next().line;
      l = binary(Op::concat, line, std::move(l), parse_unary(depth));
    }
    return l;
  }

  // Filters and tests apply to the operand before the minus does, and only to the nearest operand
  // of `~`: in `a ~ b|safe` just b is marked safe. Several filters run from left to right.
  ExprPtr parse_unary(int depth) {
    if (is_op(peek(), "-")) {
      if (depth > kMaxDepth) fail(peek().line, "expression is nested too deeply");
      int line = next().line;
      return make(Expr::Kind::neg, line, one(parse_unary(depth + 1)));
    }
    ExprPtr e = parse_postfix(parse_primary(depth), depth);
    for (;;) {
      if (is_op(peek(), "|")) {
        next();
        const Token& f = next();
        if (f.kind != Tok::name) fail(f.line, fmt::format("expected a filter name, found {}", describe(f)));
        Filter filter;
        if (f.text == "safe") filter = Filter::safe;
        else if (f.text == "urlencode") filter = Filter::urlencode;
        else if (f.text == "tojson") filter = Filter::tojson;
        else fail(f.line, fmt::format("unknown filter '{}'", f.text));
        if (is_op(peek(), "(")) fail(f.line, fmt::format("filter '{}' takes no arguments", f.text));
        e = make(Expr::Kind::filter, f.line, one(std::move(e)));
        e->filter = filter;
      } else if (is_name(peek(), "is")) {
        next();
        // `is not` is read here as one negated test, so `x is not none` does not go through
        // parse_not.
        bool negated = is_name(peek(), "not");
        if (negated) next();
        const Token& t = next();
        Test test;
        if (is_name(t, "defined")) test = Test::defined;
        else if (is_name(t, "undefined")) test = Test::undefined;
        else if (is_name(t, "none")) test = Test::none;
        else fail(t.line, fmt::format("unknown test {}", describe(t)));
        e = make(Expr::Kind::test, t.line, one(std::move(e)));
        e->test = test;
        e->negated = negated;
      } else {
        return e;
      }
    }
  }

  // Reads a chain from left to right, so `a.b[0]` is the index 0 of the attribute b of a. A key in
  // brackets is a full expression and counts one level deeper.
  ExprPtr parse_postfix(ExprPtr e, int depth) {
    for (;;) {
      if (is_op(peek(), ".")) {
        next();
        const Token& a = next();
        if (a.kind != Tok::name) fail(a.line, fmt::format("expected a name after '.', found {}", describe(a)));
        e = make(Expr::Kind::attr, a.line, one(std::move(e)));
        e->name = a.text;
      } else if (is_op(peek(), "[")) {
        int line = next().line;
        ExprPtr key = parse_expr(depth + 1);
        expect_op("]");
        e = make(Expr::Kind::index, line, two(std::move(e), std::move(key)));
      } else {
        return e;
      }
    }
  }

  ExprPtr literal(int line, json value) {
    auto e = make(Expr::Kind::literal, line);
    e->value = std::move(value);
    return e;
  }

  ExprPtr parse_primary(int depth) {
    const Token& t = next();
    switch (t.kind) {
      case Tok::name:
        // Both spellings are literals, so a context entry named `true` or `None` cannot be reached
        // by its bare name.
        if (t.text == "true" || t.text == "True") return literal(t.line, true);
        if (t.text == "false" || t.text == "False") return literal(t.line, false);
        if (t.text == "none" || t.text == "None") return literal(t.line, nullptr);
        {
          auto e = make(Expr::Kind::name, t.line);
          e->name = t.text;
          return e;
        }
      case Tok::string: return literal(t.line, t.text);
      case Tok::integer: return literal(t.line, t.ival);
      case Tok::floating: return literal(t.line, t.fval);
      case Tok::op:
        if (t.text == "(") {
          ExprPtr e = parse_expr(depth + 1);
          expect_op(")");
          return e;
        }
        if (t.text == "[" || t.text == "{") {
          const bool is_map = t.text == "{";
          const std::string_view close = is_map ? "}" : "]";
          std::vector<ExprPtr> items;
          // The test at the loop's head lets the list be empty or end in a comma, as in `[1, 2,]`.
          // A missing comma leaves the loop, and expect_op then reports what stood there.
          while (!is_op(peek(), close)) {
            items.push_back(parse_expr(depth + 1));
            if (is_map) {
              expect_op(":");
              items.push_back(parse_expr(depth + 1));
            }
            if (!is_op(peek(), ",")) break;
            next();
          }
          expect_op(close);
          return make(is_map ? Expr::Kind::map : Expr::Kind::list, t.line, std::move(items));
        }
        break;
      default: break;
    }
    fail(t.line, fmt::format("unexpected {}", describe(t)));
  }

  std::vector<Token> toks_;
  std::size_t i_ = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// Values and rendering

struct Value;
// The position of a running loop, which lives in render_for's frame. Values of kind loop point at
// it, so they see the index move without being updated.
struct LoopState {
  const std::vector<Value>* items;
  std::size_t index;
};

// A value during rendering: undefined, a reference into the context or the template, an owned JSON value, or the
// `loop` variable. References stay valid for the whole render.
struct Value {
  enum class Kind : std::uint8_t { undefined, ref, owned, loop };
  Kind kind = Kind::undefined;
  // The text is already HTML, and write puts it out without escaping.
  bool safe = false;
  const json* ref = nullptr;
  const LoopState* loop = nullptr;
  json owned;

  // Keeps only the address, so j must outlive the value; a temporary belongs in own instead.
  static Value of(const json& j, bool safe = false) {
    Value v;
    v.kind = Kind::ref;
    v.ref = &j;
    v.safe = safe;
    return v;
  }
  static Value own(json j, bool safe = false) {
    Value v;
    v.kind = Kind::owned;
    v.owned = std::move(j);
    v.safe = safe;
    return v;
  }
  bool is_undefined() const { return kind == Kind::undefined; }
  // Meaningful for ref and owned only. The other two kinds give the unused null in owned, so
  // callers test the kind first.
  const json& j() const { return kind == Kind::ref ? *ref : owned; }
};

const char* kind_name(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "none";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "a map";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    default: return "a binary value";
  }
}

const char* kind_name(const Value& v) {
  if (v.kind == Value::Kind::undefined) return "an undefined value";
  if (v.kind == Value::Kind::loop) return "'loop'";
  return kind_name(v.j());
}

void html_escape_into(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      case '/': out += "&#x2f;"; break;
      default: out += c;
    }
  }
}

// Bytes that are not valid UTF-8 are written as the replacement character; the library's default
// handling would throw instead.
std::string dump_json(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Compact JSON that cannot end a script element or an attribute.
std::string html_safe_json(const json& j) {
  std::string out;
  for (char c : dump_json(j)) {
    switch (c) {
      case '&': out += "\\u0026"; break;
      case '\'': out += "\\u0027"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      default: out += c;
    }
  }
  return out;
}

// A string comes out bare, without JSON quotes, and null as the word none. Floating numbers, lists
// and maps take their JSON form, so 2.0 is written as 2.0.
void append_json_text(std::string& out, const json& j) {
  switch (j.type()) {
    case json::value_t::string: out += j.get_ref<const std::string&>(); break;
    case json::value_t::null: out += "none"; break;
    case json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; break;
    case json::value_t::number_integer: out += fmt::format("{}", j.get<std::int64_t>()); break;
    case json::value_t::number_unsigned: out += fmt::format("{}", j.get<std::uint64_t>()); break;
    default: out += dump_json(j); break;
  }
}

void append_text(std::string& out, const Value& v) {
  if (v.kind == Value::Kind::undefined) return;
  if (v.kind == Value::Kind::loop) {
    out += "loop";
    return;
  }
  append_json_text(out, v.j());
}

std::string to_text(const Value& v) {
  std::string s;
  append_text(s, v);
  return s;
}

// False are undefined, none, false, zero of any number type, and empty strings, lists and maps.
// The string "0" is true, since it is not empty.
bool truthy(const Value& v) {
  if (v.kind == Value::Kind::undefined) return false;
  if (v.kind == Value::Kind::loop) return true;
  const json& j = v.j();
  switch (j.type()) {
    case json::value_t::null: return false;
    case json::value_t::boolean: return j.get<bool>();
    case json::value_t::number_integer: return j.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned: return j.get<std::uint64_t>() != 0;
    case json::value_t::number_float: return j.get<double>() != 0.0;
    case json::value_t::string: return !j.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object: return !j.empty();
    default: return true;
  }
}

// Undefined equals only undefined, so `missing == none` is false. A loop value equals only the
// same loop, because other kinds hold a null pointer there. JSON numbers compare by value across
// types: 1 equals 1.0.
bool equal(const Value& a, const Value& b) {
  if (a.kind == Value::Kind::undefined || b.kind == Value::Kind::undefined) return a.kind == b.kind;
  if (a.kind == Value::Kind::loop || b.kind == Value::Kind::loop) return a.loop == b.loop;
  return a.j() == b.j();
}

// Holds the state of a single render: the output and a stack of local names on top of the context.
// A failure leaves the stack as it was, so the object is not used again after one.
class Renderer {
 public:
  Renderer(const json& context, bool autoescape, std::string& out) : ctx_(context), autoescape_(autoescape), out_(out) {
    // Loop frames are pushed at most once per nesting level, so references into them never move.
    locals_.reserve(2 * kMaxDepth + 8);
  }

  void body(const Body& b) {
    for (const Node& n : b) node(n);
  }

 private:
  void node(const Node& n) {
    switch (n.kind) {
      case Node::Kind::text: out_ += n.text; break;
      case Node::Kind::output: write(eval(*n.expr)); break;
      case Node::Kind::if_:
        for (const Branch& br : n.branches) {
          if (!br.cond || truthy(eval(*br.cond))) {
            body(br.body);
            break;
          }
        }
        break;
      case Node::Kind::for_: render_for(n); break;
    }
  }

  // The one place where expression results reach the output, and so where escaping is decided. An
  // undefined value writes nothing.
  void write(const Value& v) {
    if (!autoescape_ || v.safe) {
      append_text(out_, v);
    } else if (v.kind != Value::Kind::loop && v.kind != Value::Kind::undefined && v.j().is_string()) {
      html_escape_into(out_, v.j().get_ref<const std::string&>());
    } else {
      // Lists and maps turn into JSON text with quotes and possibly markup in their strings, so
      // that text is escaped as well.
      html_escape_into(out_, to_text(v));
    }
  }

  void render_for(const Node& n) {
    // Kept for the whole loop, because the items refer into it: with a literal list such as `[1,
    // 2]`, seq is the only owner of the elements.
    const Value seq = eval(*n.expr);
    std::vector<Value> items;
    if (seq.kind == Value::Kind::loop) fail(n.line, "cannot iterate over 'loop'");
    if (seq.kind != Value::Kind::undefined) {
      const json& j = seq.j();
      if (j.is_array()) {
        items.reserve(j.size());
        for (const json& el : j) items.push_back(Value::of(el));
      } else if (j.is_object()) {
        // A map yields its keys, in the key order of the JSON library, as strings owned by the
        // items.
        for (auto it = j.begin(); it != j.end(); ++it) items.push_back(Value::own(it.key()));
      } else {
        fail(n.line, fmt::format("cannot iterate over {}", kind_name(j)));
      }
    }
    // An undefined sequence arrives here with no items and renders the `else` part, while none has
    // already failed above as something that cannot be iterated.
    if (items.empty()) {
      body(n.else_body);
      return;
    }
    LoopState state{&items, 0};
    const std::size_t slot = locals_.size();
    // Tested before both entries are added, as growth would move the values that lookup has handed
    // out references to. Blocks nest at most 100 deep and a loop takes two entries, so 200 of the
    // 208 reserved places can be used.
    if (slot + 2 > locals_.capacity()) fail(n.line, "loops are nested too deeply");
    locals_.emplace_back(n.var, Value{});
    Value loop;
    loop.kind = Value::Kind::loop;
    loop.loop = &state;
    // Added with each loop, so inside nested loops the name means the innermost one; the outer one
    // is visible again once the inner frame is dropped.
    locals_.emplace_back("loop", loop);
    for (std::size_t i = 0; i < items.size(); ++i) {
      state.index = i;
      locals_[slot].second = items[i];
      body(n.body);
    }
    locals_.resize(slot);
  }

  // Searches from the newest entry back, so inner loop variables hide outer ones and all of them
  // hide the context. An unknown name is undefined, not an error, which lets `is defined` and `or`
  // work on it.
  Value lookup(const std::string& name) const {
    for (auto it = locals_.rbegin(); it != locals_.rend(); ++it) {
      if (it->first != name) continue;
      const Value& v = it->second;
      // An owned value is handed out by reference to save a copy. The entry stays put while the
      // loop body runs and is overwritten only when the next item begins.
      return v.kind == Value::Kind::owned ? Value::of(v.owned, v.safe) : v;
    }
    if (ctx_.is_object()) {
      auto it = ctx_.find(name);
      if (it != ctx_.end()) return Value::of(*it);
    }
    return {};
  }

  // For the first of three items, index is 1, index0 is 0, revindex is 3 and revindex0 is 2. The
  // neighbours are undefined at the ends, as is an unknown attribute.
  static Value loop_attr(const LoopState& s, std::string_view name) {
    const std::size_t n = s.items->size(), i = s.index;
    if (name == "index") return Value::own(i + 1);
    if (name == "index0") return Value::own(i);
    if (name == "revindex") return Value::own(n - i);
    if (name == "revindex0") return Value::own(n - i - 1);
    if (name == "first") return Value::own(i == 0);
    if (name == "last") return Value::own(i + 1 == n);
    if (name == "length") return Value::own(n);
    if (name == "previtem") return i > 0 ? (*s.items)[i - 1] : Value{};
    if (name == "nextitem") return i + 1 < n ? (*s.items)[i + 1] : Value{};
    return {};
  }

  // A member of `base`: its own value when base is a temporary, else a reference.
  static Value pick(const Value& base, const json& member) {
    return base.kind == Value::Kind::owned ? Value::own(member) : Value::of(member);
  }

  // A missing member is undefined, but reading from an undefined value fails: if a has no b, `a.b`
  // prints nothing and `a.b.c` is an error. A base that is not a map has no members.
  static Value member(const Value& base, const std::string& name, int line) {
    if (base.kind == Value::Kind::undefined) fail(line, fmt::format("cannot read '{}' of an undefined value", name));
    if (base.kind == Value::Kind::loop) return loop_attr(*base.loop, name);
    const json& j = base.j();
    if (!j.is_object()) return {};
    auto it = j.find(name);
    return it == j.end() ? Value{} : pick(base, *it);
  }

  static Value index(const Value& base, const Value& key, int line) {
    if (base.kind == Value::Kind::undefined) fail(line, "cannot index an undefined value");
    if (key.kind == Value::Kind::undefined || key.kind == Value::Kind::loop) return {};
    const json& k = key.j();
    // `m["x"]` and `m.x` are the same lookup, and this also serves `loop["index"]`.
    if (k.is_string()) return member(base, k.get_ref<const std::string&>(), line);
    if (base.kind == Value::Kind::loop) return {};
    const json& j = base.j();
    if (!j.is_array() || !(k.is_number_integer())) return {};
    // An unsigned key beyond the int64 range would turn negative in a plain cast and count from
    // the end. Clamped to the maximum, it is simply out of range.
    std::int64_t i = k.is_number_unsigned() && k.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()
                         ? std::numeric_limits<std::int64_t>::max()
                         : k.get<std::int64_t>();
    const auto n = static_cast<std::int64_t>(j.size());
    // Negative keys count from the end: in a list of three, -1 becomes 2, while -4 becomes -1 and
    // gives undefined.
    if (i < 0) i += n;
    if (i < 0 || i >= n) return {};
    return pick(base, j[static_cast<std::size_t>(i)]);
  }

  // Copies the value for use in a list, a map or tojson. Undefined becomes null, since JSON has no
  // such value.
  static json to_json(const Value& v, int line) {
    if (v.kind == Value::Kind::loop) fail(line, "cannot turn 'loop' into JSON");
    if (v.kind == Value::Kind::undefined) return nullptr;
    return v.j();
  }

  // The base of all four order comparisons. Only two numbers or two strings can be ordered;
  // booleans, none, lists and mixed pairs are errors, not false.
  static bool less(const Value& a, const Value& b, int line) {
    if (a.kind != Value::Kind::undefined && a.kind != Value::Kind::loop && b.kind != Value::Kind::undefined &&
        b.kind != Value::Kind::loop) {
      const json &x = a.j(), &y = b.j();
      if (x.is_number_integer() && y.is_number_integer()) {
        // The 128-bit type holds both the int64 and the uint64 range, so -1 against
        // 18446744073709551615 compares correctly. Converting either to the other's type, or to
        // double, would not be exact.
        auto wide = [](const json& n) {
          return n.is_number_unsigned() ? static_cast<__int128>(n.get<std::uint64_t>())
                                        : static_cast<__int128>(n.get<std::int64_t>());
        };
        return wide(x) < wide(y);
      }
      if (x.is_number() && y.is_number()) return x.get<double>() < y.get<double>();
      if (x.is_string() && y.is_string()) return x.get_ref<const std::string&>() < y.get_ref<const std::string&>();
    }
    fail(line, fmt::format("cannot compare {} with {}", kind_name(a), kind_name(b)));
  }

  // Once one side is safe the result must be safe too, so the other side is escaped now.
  // `"<b>"|safe ~ x` with x as `1<2` gives `<b>1&lt;2`. With neither side safe the plain text is
  // joined and escaped once at output.
  Value concat(const Value& a, const Value& b) const {
    if (autoescape_ && (a.safe || b.safe)) {
      std::string s;
      for (const Value* v : {&a, &b}) {
        if (v->safe) append_text(s, *v);
        else html_escape_into(s, to_text(*v));
      }
      return Value::own(std::move(s), true);
    }
    return Value::own(to_text(a) + to_text(b));
  }

  Value apply_filter(Filter f, Value v, int line) const {
    switch (f) {
      case Filter::safe: v.safe = true; return v;
      case Filter::tojson:
        // A referenced value is serialised in place, which spares copying a large part of the
        // context. The result is marked safe, or write would turn its quotes into entities.
        return Value::own(v.kind == Value::Kind::ref ? html_safe_json(*v.ref) : html_safe_json(to_json(v, line)), true);
      case Filter::urlencode:
        if (v.kind == Value::Kind::loop) fail(line, "urlencode cannot encode 'loop'");
        // Undefined and none both encode to empty text, so an optional query value does not print
        // the word none.
        if (v.kind == Value::Kind::undefined || v.j().is_null()) return Value::own("");
        if (v.j().is_structured()) fail(line, fmt::format("urlencode cannot encode {}", kind_name(v.j())));
        // The result is not marked safe, so it still passes through HTML escaping when written or
        // joined to safe text.
        return Value::own(domain::percent_encode(to_text(v), domain::URL_PATH_TEXT));
    }
    return v;
  }

  Value eval(const Expr& e) {
    using K = Expr::Kind;
    switch (e.kind) {
      // Refers to the value inside the template's tree, which is not changed or freed during a
      // render.
      case K::literal: return Value::of(e.value);
      case K::name: return lookup(e.name);
      case K::attr: return member(eval(*e.args[0]), e.name, e.line);
      case K::index: {
        Value base = eval(*e.args[0]);
        return index(base, eval(*e.args[1]), e.line);
      }
      case K::neg: {
        Value v = eval(*e.args[0]);
        if (v.kind == Value::Kind::ref || v.kind == Value::Kind::owned) {
          const json& j = v.j();
          // An unsigned value may have no int64 counterpart, and the smallest int64 has no
          // positive one, so these are negated as doubles. Integer literals in templates are
          // int64, so `-3` stays an integer and can serve as an index.
          if (j.is_number_unsigned() || j.is_number_float() ||
              (j.is_number_integer() && j.get<std::int64_t>() == std::numeric_limits<std::int64_t>::min())) {
            return Value::own(-j.get<double>());
          }
          if (j.is_number_integer()) return Value::own(-j.get<std::int64_t>());
        }
        fail(e.line, fmt::format("cannot negate {}", kind_name(v)));
      }
      case K::not_: return Value::own(!truthy(eval(*e.args[0])));
      case K::binary: {
        Value l = eval(*e.args[0]);
        // `and` and `or` give back one of their operands rather than a boolean, so `title or
        // "Untitled"` supplies a default. The right side is evaluated only when needed, which lets
        // `a and a.b` pass when a is undefined.
        switch (e.op) {
          case Op::and_: return truthy(l) ? eval(*e.args[1]) : l;
          case Op::or_: return truthy(l) ? l : eval(*e.args[1]);
          default: break;
        }
        Value r = eval(*e.args[1]);
        switch (e.op) {
          case Op::eq: return Value::own(equal(l, r));
          case Op::ne: return Value::own(!equal(l, r));
          // All four derive from less by swapping the operands or negating the result: `3 <= 3` is
          // not (3 < 3), so true.
          case Op::lt: return Value::own(less(l, r, e.line));
          case Op::gt: return Value::own(less(r, l, e.line));
          case Op::le: return Value::own(!less(r, l, e.line));
          case Op::ge: return Value::own(!less(l, r, e.line));
          default: return concat(l, r);
        }
      }
      case K::filter: return apply_filter(e.filter, eval(*e.args[0]), e.line);
      case K::test: {
        Value v = eval(*e.args[0]);
        // None and undefined are kept apart: a missing name is not `none`, and a context entry
        // holding null is `defined`.
        bool r = e.test == Test::defined ? !v.is_undefined()
                 : e.test == Test::undefined
                     ? v.is_undefined()
                     : (v.kind == Value::Kind::ref || v.kind == Value::Kind::owned) && v.j().is_null();
        return Value::own(r != e.negated);
      }
      case K::list: {
        json a = json::array();
        for (const auto& x : e.args) a.push_back(to_json(eval(*x), x->line));
        return Value::own(std::move(a));
      }
      case K::map: {
        json m = json::object();
        for (std::size_t i = 0; i + 1 < e.args.size(); i += 2) {
          Value k = eval(*e.args[i]);
          if (k.kind == Value::Kind::undefined || k.kind == Value::Kind::loop || !k.j().is_string()) {
            fail(e.args[i]->line, "map keys must be strings");
          }
          // When a key is repeated, the later value replaces the earlier one.
          m[k.j().get<std::string>()] = to_json(eval(*e.args[i + 1]), e.args[i + 1]->line);
        }
        return Value::own(std::move(m));
      }
    }
    return {};
  }

  const json& ctx_;
  const bool autoescape_;
  std::string& out_;
  std::vector<std::pair<std::string_view, Value>> locals_;
};

// Sums the literal text to size the output's first reservation. It is an estimate, with each
// branch of an `if` counted and a loop body counted once, so it bears on speed and not on the
// result.
std::size_t text_bytes(const Body& b) {
  std::size_t n = 0;
  for (const Node& node : b) {
    n += node.text.size();
    for (const Branch& br : node.branches) n += text_bytes(br.body);
    n += text_bytes(node.body);
  }
  return n;
}

// The comparison is case-sensitive; any other ending, such as .txt, renders without escaping.
bool escapes_by_name(std::string_view name) {
  return name.ends_with(".html") || name.ends_with(".htm") || name.ends_with(".xml");
}

}  // namespace

// Holds what one parse produced. Defining it here keeps the syntax tree's types local to this
// source.
struct Template::Impl {
  Body body;
  bool autoescape = true;
  std::string name;
  std::size_t size_hint = 0;
};

std::expected<Template, std::string> Template::parse(std::string_view source, const TemplateOptions& options) {
  // Drops one final line break, LF or CRLF, so a template file ending in a newline adds none to
  // the page. A second one before it is kept.
  if (source.ends_with('\n')) {
    source.remove_suffix(1);
    if (source.ends_with('\r')) source.remove_suffix(1);
  }
  try {
    auto impl = std::make_shared<Impl>();
    // Tokens and tree copy their text, so the source may go away once parse returns.
    impl->body = Parser(Lexer(source).run()).parse_template();
    impl->autoescape = options.autoescape;
    impl->name = options.name;
    impl->size_hint = text_bytes(impl->body) + 1024;
    return Template(std::move(impl));
  } catch (const Failure& f) {
    return std::unexpected(error_text("syntax error", f, options.name));
  }
}

std::expected<std::string, std::string> Template::render(const nlohmann::json& context) const {
  // A null context is accepted and makes each context name undefined.
  if (!context.is_object() && !context.is_null()) return std::unexpected("render error: the context must be a map");
  std::string out;
  out.reserve(impl_->size_hint);
  // Output gathered before a failure is dropped with `out`, so a caller gets either the whole text
  // or an error.
  try {
    Renderer(context, impl_->autoescape, out).body(impl_->body);
  } catch (const Failure& f) {
    return std::unexpected(error_text("render error", f, impl_->name));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("render error: {}", e.what()));
  }
  return out;
}

std::expected<std::string, std::string> render_template(std::string_view source, const nlohmann::json& context) {
  auto t = Template::parse(source);
  if (!t) return std::unexpected(t.error());
  return t->render(context);
}

std::expected<void, std::string> TemplateEnv::add_template(const std::string& name, std::string_view source) {
  auto t = Template::parse(source, {.autoescape = escapes_by_name(name), .name = name});
  if (!t) return std::unexpected(t.error());
  // Reached only after a clean parse, so a broken replacement leaves the template already stored
  // under that name in use.
  templates_.insert_or_assign(name, std::move(*t));
  return {};
}

// The pointer, null for an unknown name, leads into templates_ and is good only while this
// environment keeps the entry.
const Template* TemplateEnv::get_template(std::string_view name) const {
  auto it = templates_.find(name);
  return it == templates_.end() ? nullptr : &it->second;
}

std::expected<std::string, std::string> TemplateEnv::render(std::string_view name,
                                                            const nlohmann::json& context) const {
  const Template* t = get_template(name);
  if (!t) return std::unexpected(fmt::format("template not found: {}", name));
  return t->render(context);
}

}  // namespace kestrin::app
