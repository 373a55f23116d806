/*
 * Checks the Base64 coding first, then the token protection that rests on it. `protect_token`
 * turns a token into "dpapi:" followed by Base64, and `unprotect_token` reverses that; the `_with`
 * forms take the path of a key file, so one stored value can be tried against two keys. Text
 * without the exact prefix comes back unchanged, while prefixed text that can't be decoded or
 * opened is an error.
 */
#include "core/secret.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardForm) {
  // Lengths 1 to 6 go twice through the paddings "==", "=" and none. The last two cases reach the
  // characters `/` and `+`.
  const std::vector<std::pair<std::string, std::string>> cases = {{"", ""},
                                                                  {"f", "Zg=="},
                                                                  {"fo", "Zm8="},
                                                                  {"foo", "Zm9v"},
                                                                  {"foob", "Zm9vYg=="},
                                                                  {"fooba", "Zm9vYmE="},
                                                                  {"foobar", "Zm9vYmFy"},
                                                                  {"\xff\xfe\xfd", "//79"},
                                                                  {"\xfb\xff", "+/8="}};
  for (const auto& [plain, coded] : cases) {
    std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64_encode(bytes), coded);
    auto back = base64_decode(coded);
    ASSERT_TRUE(back) << coded;
    EXPECT_EQ(*back, bytes) << coded;
  }
}

TEST(Base64, StrictDecodingFaults) {
  // Length is checked before the characters: "Zm9" is three long and gets the length error, while
  // "Zm 9" is four long and gets the other. Whitespace isn't skipped, the URL form's `-` and `_`
  // are refused, and a good first group doesn't save a bad second one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zm9", "bad base64 length"}, {"Zm9vY", "bad base64 length"}, {"Zm 9", "bad base64"},
      {"Zm9\n", "bad base64"},      {"Zm-v", "bad base64"},         {"Zm_v", "bad base64"},
      {"=m9v", "bad base64"},       {"Z=9v", "bad base64"},         {"Zm9v!!==", "bad base64"}};
  for (const auto& [text, error] : cases) {
    auto r = base64_decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
  // A third "=" with a letter after it: two bytes, the fourth character checked but unused.
  auto two = base64_decode("Zm=A");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  // A padded group may stand anywhere; decoding goes on after it.
  auto mid = base64_decode("Zg==Zm8=");
  ASSERT_TRUE(mid);
  EXPECT_EQ(std::string(mid->begin(), mid->end()), "ffo");
}

TEST(TokenProtection, RoundTripsAndNeverStoresThePlainToken) {
  for (std::string token : {"a", "refresh-token-1234567890", "jeton-\xc3\xa9\xe2\x82\xac-\xf0\x9f\x9a\x80"}) {
    auto stored = protect_token(token);
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_TRUE(stored->starts_with("dpapi:"));
    // A short token can turn up in the stored text by chance: "a" is already in the prefix
    // "dpapi:".
    if (token.size() > 8) {
      EXPECT_EQ(stored->find(token), std::string::npos);
    }
    // 6 is the length of "dpapi:"; what follows must be strict Base64.
    EXPECT_TRUE(base64_decode(stored->substr(6)));
    auto back = unprotect_token(*stored);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, token);
  }
}

TEST(TokenProtection, TextsThatAreNotProtectedComeBackUnchanged) {
  EXPECT_EQ(*protect_token(""), "");
  // The prefix is matched with its case, so "DPAPI:" is plain text. "dpapi" and "abcde" are
  // shorter than the prefix, which a comparison has to allow for.
  for (std::string text : {"", "dpapi", "abcde", "plain-token", "DPAPI:Zm9v", "Dpapi:Zm9vYmFy"}) {
    auto r = unprotect_token(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, text);
  }
}

TEST(TokenProtection, DamagedOrForeignValuesAreErrors) {
  test::TempDir dir;
  auto stored = protect_token_with(dir / "a.key", "secret");
  ASSERT_TRUE(stored);
  EXPECT_EQ(unprotect_token_with(dir / "a.key", "dpapi:Zm9").error(), "bad base64 length");
  EXPECT_EQ(unprotect_token_with(dir / "a.key", "dpapi:Zm_v").error(), "bad base64");
  EXPECT_FALSE(unprotect_token_with(dir / "a.key", "dpapi:"));  // zero bytes: nothing to open
  EXPECT_FALSE(unprotect_token_with(dir / "b.key", *stored));   // another user's key
  auto flipped = *stored;
  // Index 10 is the fifth character after the six of the prefix. Exchanging it for another letter
  // keeps the Base64 valid but changes a byte, so the refusal comes from opening the value and not
  // from decoding it.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(unprotect_token_with(dir / "a.key", flipped));
}

}  // namespace
}  // namespace kestrin::core
