// The one percent-encoder with each caller's set of kept characters, and the form decoder with
// both readings of "%+X".
#include "domain/url.hpp"

#include <gtest/gtest.h>

namespace kestrin::domain {
namespace {

// The sets differ in four characters: a space is "%20" or "+", "/" stays only in path text, and
// "~" and "*" vary. The accented letter is two bytes in UTF-8, each escaped by itself.
TEST(Url, EachKeptSetEncodesTheSameText) {
  const std::string text = "Az09 -._~*/+&\xC3\xA9";
  const struct {
    const char* set;
    UrlKeep keep;
    std::string want;
  } cases[] = {
      {"unreserved", URL_UNRESERVED, "Az09%20-._~%2A%2F%2B%26%C3%A9"},
      {"path text", URL_PATH_TEXT, "Az09%20-._~%2A/%2B%26%C3%A9"},
      {"form urlencoded", FORM_URLENCODED, "Az09+-._%7E*%2F%2B%26%C3%A9"},
      {"form link value", FORM_LINK_VALUE, "Az09+-._%7E%2A%2F%2B%26%C3%A9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(text, c.keep), c.want) << c.set;
    // An empty value still gets its equals sign.
    EXPECT_EQ(form_encode({{text, ""}, {"k", text}}, c.keep), c.want + "=&k=" + c.want) << c.set;
  }
  // The length is given because a plain C string would end at the zero byte.
  EXPECT_EQ(percent_encode(std::string_view("\0a", 2)), "%00a");
}

// With signs allowed, "%+A" reads as hex A, a newline; otherwise "%" stays and "+" becomes a
// space. Broken escapes stay, and the invalid byte FF becomes U+FFFD.
TEST(Url, FormDecodingReadsASignedEscapeOnlyWhenAsked) {
  const struct {
    std::string in, literal, allowed;
  } cases[] = {
      {"a+b%2Bc", "a b+c", "a b+c"},
      {"%+A%zz%4", "% A%zz%4", "\n%zz%4"},
      {"%-A%+", "%-A% ", "%-A% "},
      {"%C3%a9%FF", "\xC3\xA9\xEF\xBF\xBD", "\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_decode(c.in), c.literal) << c.in;
    EXPECT_EQ(form_decode(c.in, EscapeSign::allowed), c.allowed) << c.in;
  }
}

}  // namespace
}  // namespace kestrin::domain
