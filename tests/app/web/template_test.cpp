/*
 * Checks a template engine that works in two steps: source text is parsed into a Template, which
 * is then rendered with a JSON context, and either step can fail with an error text. Tables of
 * source, context and result pin the output, the escaping and the exact wording of errors. Later
 * tests draw a whole page, render one parsed template from several threads, and go through
 * TemplateEnv, which keeps templates by name and lets the name decide the escaping. The tests
 * share no state.
 */
#include "app/web/template.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::app {
namespace {
using nlohmann::json;

// One row of a table. The context is kept as JSON text so that a row stays on a line or two and
// its numbers, null and nesting read just as the template gets them.
struct Case {
  const char* source;
  const char* context;  // JSON text
  const char* expected;
};

// ASSERT returns from this helper only. A row that fails to parse or render therefore skips the
// rest of its table while the calling test goes on, and a row with the wrong text lets the next
// rows run. Without options, values are escaped for HTML.
void expect_renders(const std::vector<Case>& cases, const TemplateOptions& options = {}) {
  for (const auto& c : cases) {
    auto t = Template::parse(c.source, options);
    ASSERT_TRUE(t) << c.source << "\n" << t.error();
    // json::parse throws on a malformed context, so a typing mistake in a row fails the test and
    // isn't taken for an engine error.
    auto out = t->render(json::parse(c.context));
    ASSERT_TRUE(out) << c.source << "\n" << out.error();
    EXPECT_EQ(*out, c.expected) << c.source;
  }
}

// A missing name, a missing field and an index past the end all print as nothing, and a negative
// index counts from the end: for [1,2,3], xs[-1] is 3. Zero, empty text, empty lists and maps,
// null and missing values are false in a condition, but [0] is true because it has an item.
TEST(Template, Features) {
  // In the loop row, the second of "a", "b", "c" prints index 2, the item, length 3 and one item
  // still to come: "2b31". Map keys come out sorted, so {"b":2,"a":1} gives "a=1;b=2;". In the
  // nested loops that both use x, the inner one hides the outer only until it ends, giving "a1a2".
  // One newline at the end of a source is dropped, and a second one stays.
  expect_renders({
      {"Hi {{ name }}!", R"({"name":"Ann"})", "Hi Ann!"},
      {R"({{ a.b.c }} {{ a["b"]["c"] }} {{ xs[0] }}{{ xs[-1] }}[{{ xs[5] }}]{{ xs[i] }})",
       R"({"a":{"b":{"c":1}},"xs":[1,2,3],"i":1})", "1 1 13[]2"},
      {"[{{ missing }}][{{ a.missing }}][{{ a.missing is defined }}]", R"({"a":{}})", "[][][false]"},
      {"{{ i }} {{ u }} {{ f }} {{ t }} {{ n }} {{ 7 }} {{ -2 }} {{ -f }}",
       R"({"i":-5,"u":18446744073709551615,"f":1.5,"t":true,"n":null})",
       "-5 18446744073709551615 1.5 true none 7 -2 -1.5"},
      // if / elif / else and Jinja truthiness
      {"{% if n == 1 %}one{% elif n == 2 %}two{% else %}many{% endif %}", R"({"n":2})", "two"},
      {"{% if n == 1 %}one{% elif n == 2 %}two{% else %}many{% endif %}", R"({"n":3})", "many"},
      {"{% if s %}s{% endif %}{% if z %}z{% endif %}{% if e %}e{% endif %}{% if l %}l{% endif %}"
       "{% if o %}o{% endif %}{% if missing %}m{% endif %}{% if f %}f{% endif %}{% if n %}n{% endif %}"
       "{% if l2 %}L{% endif %}",
       R"({"s":"x","z":0,"e":"","l":[],"o":{},"f":0.0,"n":null,"l2":[0]})", "sL"},
      {R"({{ not a }} {{ a and b }} {{ a or b }} {{ c or "dflt" }} {{ not c and not missing }})",
       R"({"a":true,"b":"B","c":""})", "false B true dflt true"},
      // `and` short-circuits: the right side would fail on an undefined base
      {"{% if missing and missing.x %}x{% else %}ok{% endif %}", "{}", "ok"},
      {R"({{ 1 == 1.0 }} {{ "a" != "b" }} {{ 2 < 10 }} {{ "b" > "a" }} {{ 3 <= 3 }} {{ 3 >= 4 }} {{ x == y }} {{ missing == 5 }} {{ u > x }})",
       R"({"x":2210000000123,"y":2210000000123,"u":18446744073709551615})",
       "true true true true true false true false true"},
      // for with loop variables, for-else, iteration over a map's keys
      {"{% for x in xs %}{{ loop.index }}{{ x }}{% if loop.first %}F{% endif %}{% if loop.last %}L{% endif %}"
       "{{ loop.length }}{{ loop.revindex0 }},{% endfor %}",
       R"({"xs":["a","b","c"]})", "1aF32,2b31,3cL30,"},
      {"{% for r in rail %}{% if not loop.first and r.g != loop.previtem.g %}<hr>{% endif %}{{ r.id }}"
       "{% endfor %}",
       R"({"rail":[{"id":"a","g":0},{"id":"b","g":0},{"id":"c","g":1},{"id":"d","g":3}]})", "ab<hr>c<hr>d"},
      {"{% for x in missing %}x{% else %}empty{% endfor %}{% for x in [] %}x{% else %}!{% endfor %}", "{}", "empty!"},
      {"{% for k in m %}{{ k }}={{ m[k] }};{% endfor %}", R"({"m":{"b":2,"a":1}})", "a=1;b=2;"},
      {"{% for g in groups %}[{{ g.name }}:{% for p in g.pilots %}{% if p.main %}*{% endif %}{{ p.name }}"
       "{% if not loop.last %} {% endif %}{% endfor %}|{{ loop.index }}]{% endfor %}",
       R"({"groups":[{"name":"A","pilots":[{"name":"x","main":true},{"name":"y"}]},{"name":"B","pilots":[]}]})",
       "[A:*x y|1][B:|2]"},
      {"{% for x in xs %}{% for x in ys %}{{ x }}{% endfor %}{{ x }}{% endfor %}", R"({"xs":[1,2],"ys":["a"]})",
       "a1a2"},
      // comments, whitespace control, the dropped trailing newline, raw blocks
      {"a {# note {{ x }} #} b\n  {%- if true -%}\n  c\n  {%- endif %} d", "{}", "a  bc d"},
      {"a  {{- x -}}  b {#- c -#}  e", R"({"x":"X"})", "aXbe"},
      {"x\n", "{}", "x"},
      {"x\n\n", "{}", "x\n"},
      {"{% raw %}{{ x }}{% if %}{% endraw %}", "{}", "{{ x }}{% if %}"},
      // literals, concatenation, tests, "}}" inside strings and maps
      {R"({{ [1, "a", true, none]|tojson }} {{ {"k": xs, "n": -2}|tojson }})", R"({"xs":[1]})",
       R"([1,"a",true,null] {"k":[1],"n":-2})"},
      {R"({{ "a" ~ 1 ~ missing ~ b }})", R"({"b":"B"})", "a1B"},
      {"{{ x is defined }} {{ y is defined }} {{ y is not defined }} {{ n is none }} {{ x is none }}",
       R"({"x":1,"n":null})", "true false true true false"},
      {R"({{ "}}" }}{{ {"a": {"b": 1}}|tojson }})", "{}", R"(}}{"a":{"b":1}})"},
      {"{{ 'a\\tb' }}", "{}", "a\tb"},
  });
}

TEST(Template, AutoEscaping) {
  // Escaping belongs to the value and not to the whole expression: in html|safe ~ s the filter
  // applies to html alone, so "<b>" stays and the "<" of s becomes &lt;. Text written inside an
  // expression is escaped too. A list is first turned into JSON text and then escaped, quotes
  // included.
  expect_renders({
      {"<p>{{ s }}</p>", R"({"s":"&<>\"'/x"})", "<p>&amp;&lt;&gt;&quot;&#x27;&#x2f;x</p>"},
      {"{{ s|safe }}", R"({"s":"<b>&'/"})", "<b>&'/"},
      {R"({{ "<b>" }})", "{}", "&lt;b&gt;"},
      {"{{ xs }}", R"({"xs":["<"]})", "[&quot;&lt;&quot;]"},
      {"{{ html|safe ~ s }}", R"({"html":"<b>","s":"<"})", "<b>&lt;"},
      // context data is only ever data
      {"{{ s }}", R"({"s":"{{ 7 }}{% if %}"})", "{{ 7 }}{% if %}"},
  });
  // The source and context of the first row again, with escaping off: the same six characters now
  // pass unchanged.
  expect_renders({{"<p>{{ s }}</p>", R"({"s":"&<>\"'/x"})", "<p>&<>\"'/x</p>"}}, {.autoescape = false, .name = {}});
}

TEST(Template, ToJsonIsScriptSafe) {
  expect_renders({
      {"{{ x|tojson }}", R"({"x":{"a":"&'<>\"/\u00e9"}})", R"({"a":"\u0026\u0027\u003c\u003e\"/é"})"},
      {"{{ x|tojson|safe }}", R"({"x":"</script>"})", R"("\u003c/script\u003e")"},
      {"{{ missing|tojson }} {{ n|tojson }}", R"({"n":1.5})", "null 1.5"},
  });
}

TEST(Template, UrlEncode) {
  // Escaping is off so that the rows show the encoding alone. A space becomes %20 and not "+", a
  // slash is kept, and text outside ASCII is encoded byte by byte: "Æ" is two bytes in UTF-8 and
  // gives %C3%86. A missing value gives empty text.
  expect_renders(
      {
          {"{{ s|urlencode }}", R"({"s":"a b"})", "a%20b"},
          {"{{ s|urlencode }}", R"({"s":"a+b&c=d/e?f#g%h"})", "a%2Bb%26c%3Dd/e%3Ff%23g%25h"},
          {"{{ s|urlencode }}", R"({"s":"Ærø 東"})", "%C3%86r%C3%B8%20%E6%9D%B1"},
          {"{{ s|urlencode }}", R"({"s":"Az09-_.~"})", "Az09-_.~"},
          {"{{ n|urlencode }}[{{ missing|urlencode }}]", R"({"n":42})", "42[]"},
      },
      {.autoescape = false, .name = {}});
  // The encoded text is still an ordinary value: escaped in an HTML template.
  expect_renders({{"{{ s|urlencode }}", R"({"s":"a/b c"})", "a&#x2f;b%20c"}});
}

TEST(Template, ParseErrors) {
  // The texts are compared whole, so a change of wording must be made here as well. An end tag is
  // checked against the innermost open block: 'endfor' inside an open 'if' asks for 'endif'. The
  // line is that of the faulty tag, such as 3 for a filter after two newlines. Of a character
  // outside ASCII only the first byte is named.
  const std::pair<std::string, std::string> cases[] = {
      {"{% if x %}a", "syntax error: unclosed 'if' block, expected 'endif' (line 1)"},
      {"a\n{% for x in y %}\n{% if x %}{% endfor %}", "syntax error: unexpected 'endfor', expected 'endif' (line 3)"},
      {"{% for x in y %}{% if x %}{% endif %}", "syntax error: unclosed 'for' block, expected 'endfor' (line 1)"},
      {"ok\n{% endif %}", "syntax error: unexpected 'endif' (line 2)"},
      {"{% if a %}{% else %}{% elif b %}{% endif %}", "syntax error: unexpected 'elif', expected 'endif' (line 1)"},
      {"\n\n{{ x|upper }}", "syntax error: unknown filter 'upper' (line 3)"},
      {"{{ x|safe(1) }}", "syntax error: filter 'safe' takes no arguments (line 1)"},
      {"{{ x is odd }}", "syntax error: unknown test 'odd' (line 1)"},
      {"{{ x ", "syntax error: unclosed '{{' (line 1)"},
      {"{% if x", "syntax error: unclosed '{%' (line 1)"},
      {"{# c", "syntax error: unclosed comment (line 1)"},
      {"{% raw %}x", "syntax error: unclosed 'raw' block, expected 'endraw' (line 1)"},
      {"{% set x = 1 %}", "syntax error: unknown tag 'set' (line 1)"},
      {"{{ 'abc }}", "syntax error: unterminated string (line 1)"},
      {"{{ a b }}", "syntax error: expected '}}', found 'b' (line 1)"},
      {"{{ }}", "syntax error: unexpected '}}' (line 1)"},
      {"{{ a + b }}", "syntax error: unexpected character '+' (line 1)"},
      {"{{ \xc3\xa9 }}", "syntax error: unexpected byte 0xc3 (line 1)"},
      {"{% for x of y %}{% endfor %}", "syntax error: expected 'in', found 'of' (line 1)"},
      {"{{ 1 < 2 < 3 }}", "syntax error: chained comparisons are not supported (line 1)"},
      {"{{ 99999999999999999999 }}", "syntax error: number 99999999999999999999 is out of range (line 1)"},
  };
  for (const auto& [source, error] : cases) {
    auto t = Template::parse(source);
    // error() may only be read when there is no value, so a source that parses must stop the test
    // here.
    ASSERT_FALSE(t) << source;
    EXPECT_EQ(t.error(), error) << source;
  }
}

TEST(Template, NestingIsBounded) {
  // All three sources are well formed and every block and parenthesis is closed, so depth is the
  // only thing to complain about. The chain has no parentheses at all: a long row of ~ counts as
  // depth too.
  std::string blocks, parens = "{{ ", chain = "{{ x";
  for (int i = 0; i < 500; ++i) blocks += "{% if x %}";
  for (int i = 0; i < 500; ++i) blocks += "{% endif %}";
  for (int i = 0; i < 5000; ++i) parens += "(";
  parens += "x";
  for (int i = 0; i < 5000; ++i) parens += ")";
  parens += " }}";
  for (int i = 0; i < 5000; ++i) chain += " ~ x";
  chain += " }}";
  // Only part of the text is compared, and the depths are far above what pages use, so the exact
  // limits can change without touching this test.
  EXPECT_NE(Template::parse(blocks).error().find("blocks are nested too deeply"), std::string::npos);
  EXPECT_NE(Template::parse(parens).error().find("expression is nested too deeply"), std::string::npos);
  EXPECT_NE(Template::parse(chain).error().find("expression is nested too deeply"), std::string::npos);
  // Ordinary depths are fine.
  std::string ok;
  for (int i = 0; i < 50; ++i) ok += "{% for x in xs %}";
  ok += "{{ x }}";
  for (int i = 0; i < 50; ++i) ok += "{% endfor %}";
  // The list has one item, so fifty nested loops run the inner part once and print a single "1". A
  // second item would make it 2 to the power of 50 times. A failure becomes "?", which can't
  // match.
  EXPECT_EQ(render_template(ok, json{{"xs", {1}}}).value_or("?"), "1");
}

TEST(Template, RenderErrors) {
  // These sources parse and fail only because of their values. One missing step is forgiven, but
  // reading on from it is not: {{ a.missing }} prints nothing when a is a map, while {{ a.b }}
  // fails when a itself is missing. In the same way a loop over a missing name is empty, but one
  // over null or a number is an error. The last row names no line, as the context as a whole is
  // wrong.
  const std::tuple<std::string, json, std::string> cases[] = {
      {"a\n{{ a.b }}", json::object(), "render error: cannot read 'b' of an undefined value (line 2)"},
      {"{{ a['b'] }}", json::object(), "render error: cannot index an undefined value (line 1)"},
      {"{% for x in n %}{% endfor %}", json{{"n", 5}}, "render error: cannot iterate over a number (line 1)"},
      {"{% for x in n %}{% endfor %}", json{{"n", nullptr}}, "render error: cannot iterate over none (line 1)"},
      {"{{ 1 < 'a' }}", json::object(), "render error: cannot compare a number with a string (line 1)"},
      {"{{ m|urlencode }}", json{{"m", json::object()}}, "render error: urlencode cannot encode a map (line 1)"},
      {"{{ -s }}", json{{"s", "x"}}, "render error: cannot negate a string (line 1)"},
      {"{{ {1: 2}|tojson }}", json::object(), "render error: map keys must be strings (line 1)"},
      {"x", json::array(), "render error: the context must be a map"},
  };
  for (const auto& [source, context, error] : cases) {
    auto t = Template::parse(source);
    // A parse failure must end the test here, since the next line uses the template.
    ASSERT_TRUE(t) << source << t.error();
    auto out = t->render(context);
    ASSERT_FALSE(out) << source;
    EXPECT_EQ(out.error(), error) << source;
  }
}

// The page shell's shape: rail separators, pilot marks, URL-encoded accounts, raw body and script data.
TEST(Template, ShellShapedPage) {
  // A tag that opens with {%- removes the white space before it, newlines included, so most lines
  // of the page run together in the result. The newline ahead of <main> survives because no such
  // tag follows it, and the one at the very end is dropped.
  const char* source =
      "<title>{{ title }} — Varnholt</title>\n"
      "{%- for item in rail %}\n"
      "{%- if not loop.first and item.group != loop.previtem.group %}<hr>{% endif %}"
      "<a href=\"{{ item.href }}\"{% if item.on %} class=\"on\"{% endif %}><svg>{{ item.icon|safe }}</svg></a>\n"
      "{%- endfor %}\n"
      "{%- for group in fleet %}<div title=\"Account {{ group.account }}\">"
      "{%- for p in group.pilots %}<a class=\"pilot{% if character_id == p.id %} on{% endif %}\" "
      "href=\"/character/{{ p.id }}\">{{ p.name }}{% if p.main %} ★{% endif %}"
      " {% if p.role %}{{ p.role }}{% else %}signed in{% endif %}</a>{% endfor %}"
      "{%- if group.account != \"Unassigned\" %}<button data-play=\"{{ group.account }}\">▶</button>{% endif %}"
      "<a href=\"/access?account={% if group.account != 'Unassigned' %}{{ group.account|urlencode }}{% endif %}\">+"
      "</a></div>{% endfor %}\n"
      "{%- if show_tabs %}<nav>{% for t in tabs %}<a href=\"/character/{{ character_id }}"
      "{% if t.id != 'overview' %}/{{ t.id }}{% endif %}\"{% if t.on %} class=\"on\"{% endif %}>{{ t.label }}</a>"
      "{% endfor %}</nav>{% endif %}\n"
      "<main>{{ content|safe }}</main>\n"
      "<script id=\"shell-data\" type=\"application/json\">{{ {\"screens\": rail, \"actions\": actions}|tojson }}"
      "</script>\n";
  auto t = Template::parse(source);
  ASSERT_TRUE(t) << t.error();
  // The second link's group differs from the first one's, so an <hr> goes between them.
  // character_id is Bo'b's, which puts "on" on that card alone. Ann's empty role shows as "signed
  // in". The account "Main & Co" tests two forms: &amp; in the attributes and %20%26%20 in the
  // link.
  json ctx = json::parse(R"({
    "title": "Fleet <overview>",
    "rail": [{"id":"dashboard","href":"/","icon":"<rect/>","group":0,"on":true},
             {"id":"flips","href":"/flips?tab=orders","icon":"<path/>","group":1,"on":false}],
    "fleet": [{"account":"Main & Co","pilots":[{"id":2112000001,"name":"Ann","main":true,"role":""}]},
              {"account":"Unassigned","pilots":[{"id":2112000002,"name":"Bo'b","main":false,"role":"hauler"}]}],
    "actions": [{"id":"launch","label":"Open the EVE launcher","method":"POST","path":"/launch"}],
    "tabs": [{"id":"overview","label":"Overview","on":false},{"id":"skills","label":"Skills","on":true}],
    "show_tabs": true, "character_id": 2112000002,
    "content": "<section>body</section>"})");
  auto out = t->render(ctx);
  ASSERT_TRUE(out) << out.error();
  // Only values are escaped: the link "/" from the context becomes &#x2f; while the slashes
  // written in the template stay. In the script the keys are sorted, so actions comes before
  // screens although the template names screens first.
  EXPECT_EQ(
      *out,
      "<title>Fleet &lt;overview&gt; — Varnholt</title>"
      "<a href=\"&#x2f;\" class=\"on\"><svg><rect/></svg></a>"
      "<hr><a href=\"&#x2f;flips?tab=orders\"><svg><path/></svg></a>"
      "<div title=\"Account Main &amp; Co\"><a class=\"pilot\" href=\"/character/2112000001\">Ann ★ signed in</a>"
      "<button data-play=\"Main &amp; Co\">▶</button><a href=\"/access?account=Main%20%26%20Co\">+</a></div>"
      "<div title=\"Account Unassigned\"><a class=\"pilot on\" href=\"/character/2112000002\">Bo&#x27;b hauler</a>"
      "<a href=\"/access?account=\">+</a></div>"
      "<nav><a href=\"/character/2112000002\">Overview</a>"
      "<a href=\"/character/2112000002/skills\" class=\"on\">Skills</a></nav>\n"
      "<main><section>body</section></main>\n"
      "<script id=\"shell-data\" type=\"application/json\">"
      "{\"actions\":[{\"id\":\"launch\",\"label\":\"Open the EVE launcher\",\"method\":\"POST\",\"path\":\"/launch\"}],"
      "\"screens\":[{\"group\":0,\"href\":\"/\",\"icon\":\"\\u003crect/\\u003e\",\"id\":\"dashboard\",\"on\":true},"
      "{\"group\":1,\"href\":\"/flips?tab=orders\",\"icon\":\"\\u003cpath/\\u003e\",\"id\":\"flips\",\"on\":false}]}"
      "</script>");

  // Parsed once, rendered concurrently with different contexts.
  std::vector<std::thread> threads;
  // One element per thread that no other thread touches (std::vector<bool> packs its elements
  // into shared words, so writes of two threads would race).
  std::array<bool, 4> same{};
  for (int i = 0; i < 4; ++i) {
    // i is copied because the loop goes on changing it while the thread runs. The rest is held by
    // reference, which works because the threads are joined before any of it goes out of scope.
    threads.emplace_back([&, i] {
      bool ok = true;
      // The first difference ends the work, since && then skips further renders. A failed render
      // gives empty text, which can't equal the page. The thread only notes the outcome, and the
      // expectations run on the main thread.
      for (int n = 0; n < 50; ++n) ok = ok && t->render(ctx).value_or("") == *out;
      same[i] = ok;
    });
  }
  // The join must come before same is read, and before the vector is destroyed: destroying a
  // thread that is still joinable ends the program.
  for (auto& th : threads) th.join();
  for (bool s : same) EXPECT_TRUE(s);
}

// The same source under two names shows that the name decides: "shell.html" escapes "<a>" and
// "notes.txt" leaves it alone.
TEST(TemplateEnv, EscapesByNameAndReportsMissing) {
  TemplateEnv env;
  ASSERT_TRUE(env.add_template("shell.html", "{{ s }}"));
  ASSERT_TRUE(env.add_template("notes.txt", "{{ s }}"));
  json ctx{{"s", "<a>"}};
  EXPECT_EQ(env.render("shell.html", ctx).value_or("?"), "&lt;a&gt;");
  EXPECT_EQ(env.render("notes.txt", ctx).value_or("?"), "<a>");
  // An unknown name is a null pointer from get_template but an error text from render, so only
  // callers of the first must check for null.
  EXPECT_EQ(env.get_template("other.html"), nullptr);
  EXPECT_EQ(env.render("other.html", ctx).error(), "template not found: other.html");
  EXPECT_EQ(env.add_template("bad.html", "x\n{% endfor %}").error(),
            "syntax error: unexpected 'endfor' (bad.html line 2)");
  // This one parses, so adding it works; the error that comes later, when it is rendered, still
  // carries the name it was added under.
  ASSERT_TRUE(env.add_template("err.html", "{{ a.b }}"));
  EXPECT_EQ(env.render("err.html", json::object()).error(),
            "render error: cannot read 'b' of an undefined value (err.html line 1)");
}

}  // namespace
}  // namespace kestrin::app
