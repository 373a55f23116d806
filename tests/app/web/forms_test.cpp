// Request forms: pair reading, record decoding with its error texts, the hotkey JSON body, and
// the refusals an action route answers before its handler runs.
#include "app/web/forms.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

#include "app/previews/previews.hpp"
#include "app/update/update_page.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"
#include "app/web/router.hpp"
#include "support/dashboard.hpp"

namespace kestrin::app {
namespace {

// Records of the shapes the decoding rules are shown with (integers signed and unsigned,
// decimals, required and optional texts).
struct StapleForm {
  std::int64_t type_id = 0;
  std::string name;
  // Each entry ties a form name to a member, and a third value of true makes its absence an error.
  // Without it the member keeps its initializer, so "type_id=34" decodes with an empty name while
  // "name=Tritanium" is refused.
  KESTRIN_FORM(StapleForm) { return {{"type_id", &Self::type_id, true}, {"name", &Self::name}}; }
};

struct FlipMarkForm {
  std::int64_t type_id = 0;
  double price = 0;
  std::string character;
  std::int64_t order_id = 0;
  // Nothing here is required, so "price=1e3" alone decodes and the other members stay empty or 0.
  KESTRIN_FORM(FlipMarkForm) {
    return {{"type_id", &Self::type_id},
            {"price", &Self::price},
            {"character", &Self::character},
            {"order_id", &Self::order_id}};
  }
};

struct CopyForm {
  std::string text;
  KESTRIN_FORM(CopyForm) { return {{"text", &Self::text, true}}; }
};

struct BookmarkAddForm {
  std::string name;
  std::int64_t location_id = 0;
  std::int64_t system_id = 0;
  KESTRIN_FORM(BookmarkAddForm) {
    // An absent system_id can't be told from a sent 0: both leave 0 in the record.
    return {{"name", &Self::name, true}, {"location_id", &Self::location_id, true}, {"system_id", &Self::system_id}};
  }
};

struct DscanForm {
  std::int64_t system = 0;
  std::string text;
  KESTRIN_FORM(DscanForm) { return {{"system", &Self::system, true}, {"text", &Self::text}}; }
};

struct LinkForm {
  std::int64_t a = 0, b = 0;
  std::string action;
  std::int64_t system = 0;
  std::string sig_id;
  KESTRIN_FORM(LinkForm) {
    return {{"a", &Self::a, true},
            {"b", &Self::b, true},
            {"action", &Self::action},
            {"system", &Self::system},
            {"sig_id", &Self::sig_id}};
  }
};

TEST(FormPairsReading, DecodesLikeABrowserForm) {
  // Decoding goes pair by pair: the empty stretch in "&&" gives no pair, "d" without "=" gets an
  // empty value, and "=v" keeps its empty name. A bare "+" turns into a space while "%2B" gives a
  // real plus. "%zz" isn't valid hex and stays as typed, and the lone byte FF becomes the
  // replacement character. Both "a" pairs survive in the order sent.
  auto pairs = parse_form_pairs("a=%E2%82%AC&&b=%FF&c=x+y&d&e=%2B34&f=%zz&=v&a=2");
  FormPairs want = {{"a", "\xE2\x82\xAC"}, {"b", "\xEF\xBF\xBD"}, {"c", "x y"}, {"d", ""},
                    {"e", "+34"},          {"f", "%zz"},          {"", "v"},    {"a", "2"}};
  EXPECT_EQ(pairs, want);
  // Unlike the pair list, the map holds one value per name, and the last one sent wins: 1 is
  // replaced by 2.
  auto q = parse_query_map("type_id=1&type_id=2&q=a%20b");
  EXPECT_EQ(q.at("type_id"), "2");
  EXPECT_EQ(q.at("q"), "a b");
  EXPECT_TRUE(parse_query_map("").empty());
  // Invalid UTF-8: one replacement per broken sequence, valid text around it kept.
  EXPECT_EQ(utf8_lossy("a\xE2\x82z\xF0\x9F\x98\x80\xC0"), "a\xEF\xBF\xBDz\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(FormRecords, DecodingAndItsErrors) {
  struct Case {
    const char* body;
    const char* error;  // nullptr: decodes
  };
  // Names match by exact case and unknown ones are skipped, whatever their value. "+34" reaches
  // the number parser as " 34" and fails at the space, while "%2B34" arrives as "+34" and is
  // accepted. 9223372036854775808 is one above the signed 64-bit maximum. Values are parsed as
  // they are met, so "type_id=x&type_id=1" reports the bad digit and not the duplicate.
  const Case staples[] = {
      {"type_id=34&name=Tritanium", nullptr},
      {"name=Tritanium", "missing field `type_id`"},
      {"type_id=34&type_id=35", "duplicate field `type_id`"},
      {"type_id=&name=x", "type_id: cannot parse integer from empty string"},
      {"type_id=+34", "type_id: invalid digit found in string"},
      {"type_id=%2B34", nullptr},
      {"Type_id=34", "missing field `type_id`"},
      {"type_id=34x", "type_id: invalid digit found in string"},
      {"type_id=-", "type_id: invalid digit found in string"},
      {"type_id=9223372036854775808", "type_id: number too large to fit in target type"},
      {"type_id=-9223372036854775809", "type_id: number too small to fit in target type"},
      {"junk=%%%&type_id=1", nullptr},
      {"type_id=x&type_id=1", "type_id: invalid digit found in string"},
  };
  for (const auto& c : staples) {
    auto r = decode_form<StapleForm>(c.body);
    if (c.error) {
      // The assertion has to stop the test here, because the next line reads an error that a
      // decoded result doesn't hold.
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.error) << c.body;
    } else {
      EXPECT_TRUE(r) << c.body << ": " << (r ? "" : r.error());
    }
  }
  auto s = decode_form<StapleForm>("type_id=%2B34&name=Tritanium");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->type_id, 34);
  EXPECT_EQ(s->name, "Tritanium");

  // An unsigned member takes no minus sign, so "-1" fails as a bad digit and not as a number too
  // small. 18446744073709551616 is 2 to the 64th, one above the largest unsigned 64-bit value.
  auto arrange = decode_form<ArrangeForm>("monitor=-1");
  ASSERT_FALSE(arrange);
  EXPECT_EQ(arrange.error(), "monitor: invalid digit found in string");
  EXPECT_EQ(decode_form<ArrangeForm>("monitor=18446744073709551616").error(),
            "monitor: number too large to fit in target type");

  auto flip = decode_form<FlipMarkForm>("price=1e3");
  ASSERT_TRUE(flip);
  EXPECT_EQ(flip->price, 1000.0);
  EXPECT_EQ(decode_form<FlipMarkForm>("price=abc").error(), "price: invalid float literal");
  EXPECT_EQ(decode_form<FlipMarkForm>("price=").error(), "price: cannot parse float from empty string");
  // A dot may lead or trail, and infinities and NaN count as numbers, so decoding alone doesn't
  // make a price finite.
  for (const char* ok : {"price=.5", "price=5.", "price=-inf", "price=NaN", "price=1E-2", "price=%2B2"}) {
    EXPECT_TRUE(decode_form<FlipMarkForm>(ok)) << ok;
  }
  // At least one digit is needed around the dot and after the exponent mark. Hex, a comma and a
  // leading space are refused, and "+2" fails because its plus has already become a space.
  for (const char* bad : {"price=.", "price=1e", "price=0x10", "price=1%2C5", "price=%201", "price=+2"}) {
    EXPECT_FALSE(decode_form<FlipMarkForm>(bad)) << bad;
  }

  // Required means that the name was sent: an empty text satisfies it, where an empty number would
  // be an error.
  auto copy = decode_form<CopyForm>("text=");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->text, "");
  auto add = decode_form<BookmarkAddForm>("name=Home&location_id=60003760");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->system_id, 0);
  EXPECT_TRUE(decode_form<CheckingForm>(""));
  EXPECT_EQ(decode_form<DscanForm>("").error(), "missing field `system`");
  EXPECT_EQ(decode_form<LinkForm>("a=1").error(), "missing field `b`");
  EXPECT_EQ(decode_form<LinkForm>("b=1").error(), "missing field `a`");
}

TEST(HotkeyBodyDecoding, ShapesAndErrors) {
  // Unknown members are skipped whole, nested values included.
  auto ok = decode_hotkey_body(R"({"command":"next","extra":[1,{"a":null}]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->command, "next");
  // The command may also come as an array, where its position stands in for the name.
  auto arr = decode_hotkey_body(R"(["skip"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->command, "skip");
  EXPECT_EQ(decode_hotkey_body(R"({"command":"a\u00e9"})")->command, "a\xC3\xA9");

  struct Case {
    const char* body;
    // True when the text isn't valid JSON, false when it is valid but has the wrong shape. The
    // hotkey route turns this into its status: 400 for the first, 422 for the second.
    bool syntax;
    // Compared as a prefix, so a case can leave out the line and column that the decoder appends.
    const char* starts;
  };
  // Columns count bytes from 1. In the case with the D8 byte, the brace, the quoted name, the
  // colon and the opening quote fill columns 1 to 12, so the bad byte is at 13.
  const Case cases[] = {
      {R"({"command":"x"} x)", true, "trailing characters at line 1 column"},
      {R"({"command":"x")", true, "EOF while parsing an object at line 1"},
      {"", true, "EOF while parsing a value"},
      {"{,}", true, "key must be a string"},
      {R"({"command":5})", false, "command: invalid type: integer `5`, expected a string at line 1"},
      {R"({"command":true})", false, "command: invalid type: boolean `true`, expected a string"},
      {R"({"other":"x"})", false, "missing field `command` at line 1"},
      {R"({"command":"a","command":"b"})", false, "duplicate field `command`"},
      {"[]", false, "invalid length 0, expected struct HotkeyBody with 1 element"},
      // Found by the fuzzer: a string holding a byte that isn't UTF-8 stopped the process.
      {"{\"command\":\"\xD8 price\"}", true, "invalid unicode code point at line 1 column 13"},
      {"[\"\xC3\"]", true, "invalid unicode code point at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = decode_hotkey_body(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().syntax, c.syntax) << c.body;
    EXPECT_TRUE(r.error().detail.starts_with(c.starts)) << c.body << " -> " << r.error().detail;
  }
}

// The refusal answers of real routes built with the action frame.
class ActionFrameTest : public ::testing::Test {
 protected:
  // Three routes cover the three body kinds: a record, a hotkey and raw pairs. Their handlers all
  // raise the same counter, which lets a test prove whether a request got past the frame.
  void SetUp() override {
    dash = std::make_unique<test::TestDashboard>([this](RouteTable& routes) {
      post_form<StapleForm>(routes, "/t/staple", [this](const httplib::Request&, httplib::Response& res, StapleForm f) {
        ++handled;
        send_json(res, action_reply(true, "type " + std::to_string(f.type_id), false));
      });
      post_hotkey(routes, "/t/hotkey", [this](const httplib::Request&, httplib::Response& res, HotkeyBody b) {
        ++handled;
        send_json(res, action_reply(true, b.command, false));
      });
      post_pairs(routes, "/t/pairs", [this](const httplib::Request&, httplib::Response& res, FormPairs p) {
        ++handled;
        // Answering with the number of pairs shows that repeated names and empty values aren't
        // merged or dropped.
        send_text(res, 200, std::to_string(p.size()));
      });
    });
  }
  // The dashboard's own origin and cookie go with each post, so the cases differ just in path,
  // type and body. An empty type leaves the header out altogether instead of sending it blank.
  test::RawReply post(const std::string& path, const std::string& type, const std::string& body) {
    std::vector<std::string> headers = {"Origin: http://" + dash->host(), dash->cookie()};
    if (!type.empty()) headers.push_back("Content-Type: " + type);
    return dash->send("POST", path, headers, body);
  }
  std::atomic<int> handled{0};
  // Declared after the counter so that it is destroyed first: its handlers hold this fixture and
  // increment that counter.
  std::unique_ptr<test::TestDashboard> dash;
};

TEST_F(ActionFrameTest, RefusalsComeBeforeTheHandler) {
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    const char* what;
    std::string path, type, body;
    int status;
    std::string text;
  };
  // One byte over the limit of 2,097,152. Decoded, this body would be a single long name and fail
  // with 422 for the missing type_id, so the 413 shows that size is checked first.
  const std::string big(2097153, 'a');
  // The content type is judged before the fields: a valid "type_id=1" still gets 415 under the
  // wrong type, and the match is case-sensitive. "%FF" becomes the replacement character, which
  // then fails as a digit.
  const std::vector<Case> cases = {
      {"text/plain form", "/t/staple", "text/plain", "type_id=1", 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {"no content type", "/t/staple", "", "type_id=1", 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {"upper-case form type", "/t/staple", "Application/x-www-form-urlencoded", "type_id=1", 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {"2,097,153 bytes", "/t/staple", form, big, 413, "Failed to buffer the request body: length limit exceeded"},
      {"duplicate", "/t/staple", form, "type_id=1&type_id=2", 422,
       "Failed to deserialize form body: duplicate field `type_id`"},
      {"missing", "/t/staple", form, "name=x", 422, "Failed to deserialize form body: missing field `type_id`"},
      {"bad number", "/t/staple", form, "type_id=1%2C000", 422,
       "Failed to deserialize form body: type_id: invalid digit found in string"},
      {"%FF number", "/t/staple", form, "type_id=%FF", 422,
       "Failed to deserialize form body: type_id: invalid digit found in string"},
      {"hotkey as a form", "/t/hotkey", form, R"({"command":"x"})", 415,
       "Expected request with `Content-Type: application/json`"},
      {"hotkey malformed", "/t/hotkey", "application/json", R"({"command":)", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 11"},
      {"hotkey wrong type", "/t/hotkey", "application/json", R"({"command":5})", 422,
       "Failed to deserialize the JSON body into the target type: command: invalid type: integer `5`, expected a "
       "string at line 1 column 12"},
      {"pairs as JSON", "/t/pairs", "application/json", "a=1", 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
  };
  for (const auto& c : cases) {
    auto r = post(c.path, c.type, c.body);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.text) << c.what;
    // Refusals are plain text even on routes whose handlers answer in JSON.
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.what;
    EXPECT_EQ(r.header("x-frame-options"), "DENY") << c.what;
  }
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(ActionFrameTest, DecodedBodiesReachTheHandler) {
  // A parameter after the media type, such as a charset, doesn't get the form refused.
  auto r = post("/t/staple", "application/x-www-form-urlencoded; charset=utf-8", "type_id=%2B34&name=Trit");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"message":"type 34","ok":true})");
  EXPECT_EQ(r.header("content-type"), "application/json");
  // A type with the "+json" suffix is accepted as JSON too.
  r = post("/t/hotkey", "application/vnd.kestrin+json", R"(["next"])");
  EXPECT_EQ(r.body, R"({"message":"next","ok":true})");
  EXPECT_TRUE(r.header("content-length"));
  r = post("/t/pairs", "application/x-www-form-urlencoded", "a=1&a=2&b=");
  EXPECT_EQ(r.body, "3");
  // A body of exactly the limit is read whole.
  r = post("/t/pairs", "application/x-www-form-urlencoded", std::string(2097152, 'a'));
  EXPECT_EQ(r.status, 200);
  // With no "=" or "&" in it, the whole body is one name with an empty value, hence one pair.
  EXPECT_EQ(r.body, "1");
  EXPECT_EQ(handled.load(), 4);
}

// The exact text is compared, so both the order of the members and the absence of unused ones
// count. A third argument of true adds href and label. The expired-login message gets them even
// with false, and its text is reworded.
TEST(ActionReplyShape, MembersInNameOrder) {
  EXPECT_EQ(action_reply(false, "Log in again.", true).dump(),
            R"({"href":"/access","label":"EVE access","message":"Log in again.","ok":false})");
  EXPECT_EQ(action_reply(true, "Done", false).dump(), R"({"message":"Done","ok":true})");
  // A lapsed login reads as the dashboard says it, with the way to EVE access.
  EXPECT_EQ(action_reply(false, "Cyra Oss's login has expired or was revoked. Run `kestrin login`.", false).dump(),
            R"({"href":"/access","label":"EVE access","message":"Cyra Oss: Login expired. Add the character again.",)"
            R"("ok":false})");
}

}  // namespace
}  // namespace kestrin::app

namespace kestrin::app {
namespace {

TEST(BlockingHandOff, AThrowingTaskGivesTheFallback) {
  // The exception's own text must not show up in the result: the caller gets the fallback sentence
  // and nothing of "disk on fire".
  std::function<std::string()> boom = []() -> std::string { throw std::runtime_error("disk on fire"); };
  EXPECT_EQ(run_blocking<std::string>(boom, "Couldn't save that."), "Couldn't save that.");
  std::function<std::string()> fine = [] { return std::string("Saved."); };
  EXPECT_EQ(run_blocking<std::string>(fine, "Couldn't save that."), "Saved.");
  // The note is escaped but the second argument goes in as it is, so it has to be finished HTML.
  EXPECT_EQ(note_paragraph("a < b", "<div>x</div>"), "<p>a &lt; b</p><div>x</div>");
  // An empty note still leaves its paragraph element in the page.
  EXPECT_EQ(note_paragraph("", "<div>x</div>"), "<p></p><div>x</div>");
}

}  // namespace
}  // namespace kestrin::app
