/*
 * Pins down the small readers and writers that requests are built with and answers read by: URL
 * encoding, JSON members, dates, numbers and UTF-8 repair. They share no state, and each is given
 * the inputs on which a standard parser might be looser or stricter. Bad input yields a default,
 * an empty optional or a replacement character, never an exception in these cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "domain/dates.hpp"
#include "domain/json_read.hpp"
#include "domain/text.hpp"
#include "domain/url.hpp"

namespace kestrin::domain {
namespace {

TEST(RequestHelpers, PercentAndFormEncoding) {
  // Encoding works byte by byte, so the two UTF-8 bytes of one accented letter give two escapes.
  EXPECT_EQ(percent_encode("a b&c/\xC3\xA9"), "a%20b%26c%2F%C3%A9");
  EXPECT_EQ(percent_encode("A-z_0.9~"), "A-z_0.9~");
  EXPECT_EQ(percent_encode("+*="), "%2B%2A%3D");
  // A blank is written as %20 here too, not as the "+" usual in forms.
  EXPECT_EQ(form_encode({{"a", "1"}, {"b", "x y"}}), "a=1&b=x%20y");
  EXPECT_EQ(form_encode({}), "");
  EXPECT_EQ(form_encode({{"", ""}, {"k", ""}}), "=&k=");
}

TEST(RequestHelpers, JsonMemberReaders) {
  auto v = nlohmann::json::parse(R"({"float3":3.0,"huge":18446744073709551615,"neg":-5,"five":"5","n":7,)"
                                 R"("f":2.5,"s":"text","nil":null,"arr":[1]})");
  // An integer is wanted, so 3.0 gives 0 although it is whole. The next value is 2^64 - 1, which
  // doesn't fit in 64 signed bits and gives 0 instead of wrapping to -1. A caller can't tell these
  // zeros from a real one.
  EXPECT_EQ(json_i64(v, "float3"), 0);
  EXPECT_EQ(json_i64(v, "huge"), 0);
  EXPECT_EQ(json_i64(v, "neg"), -5);
  EXPECT_EQ(json_i64(v, "n"), 7);
  EXPECT_EQ(json_i64(v, "missing"), 0);
  // The value is a bare number, not an object, so it has no members to read.
  EXPECT_EQ(json_i64(nlohmann::json::parse("9223372036854775807"), "x"), 0);
  EXPECT_EQ(json_i64(nlohmann::json::parse(R"({"m":9223372036854775807})"), "m"), 9223372036854775807);

  // Text is not converted: "5" in quotes counts as no number.
  EXPECT_EQ(json_f64(v, "five"), 0.0);
  EXPECT_EQ(json_f64(v, "n"), 7.0);
  EXPECT_EQ(json_f64(v, "neg"), -5.0);
  EXPECT_EQ(json_f64(v, "f"), 2.5);
  EXPECT_EQ(json_f64(v, "huge"), 18446744073709551615.0);
  EXPECT_EQ(json_f64(v, "nil"), 0.0);

  EXPECT_EQ(json_string(v, "n"), "");
  EXPECT_EQ(json_string(v, "s"), "text");
  EXPECT_EQ(json_string(v, "arr"), "");
  EXPECT_EQ(json_string(nlohmann::json::array({"s"}), "s"), "");
}

TEST(RequestHelpers, DateCases) {
  const std::int64_t D = 1705276800;  // 2024-01-15 00:00 UTC
  // 10:30 on that day, 37800 s after midnight.
  const double T = D + 10 * 3600 + 30 * 60;

  // Month 13 is not refused but runs on into January 2025. Signs of "+" are accepted, while a
  // leading "-" is taken as a separator and spoils the split.
  struct DateCase {
    const char* text;
    std::optional<std::int64_t> want;
  } dates[] = {
      {"2024-01-15", D},
      {"2024-1-5", 1704412800},
      {"2024-01-15T10:00:00", std::nullopt},
      {"2024-13-01", 1735689600},  // 2025-01-01
      {"+2024-01-+15", D},
      {"-2024-01-15", std::nullopt},
      {"2024-01", std::nullopt},
      {"2024--15", std::nullopt},
      {" 2024-01-15", std::nullopt},
      {"1970-01-01", 0},
      {"1969-12-31", -86400},
      {"99999999999999999-01-01", std::nullopt},  // far too large: nothing, no overflow
      {"2024-99999999999999999-01", std::nullopt},
  };
  for (const auto& c : dates) EXPECT_EQ(parse_date(c.text), c.want) << c.text;

  EXPECT_EQ(date_minus_days("2024-03-01", 1), "2024-02-29");
  // A negative count goes forward in time.
  EXPECT_EQ(date_minus_days("2024-01-01", -1), "2024-01-02");
  EXPECT_EQ(date_minus_days("no date", 7), "no date");
  EXPECT_EQ(date_minus_days("2024-01-15", 30), "2023-12-16");
  EXPECT_EQ(date_minus_days("1970-01-01", 1), "1969-12-31");
  // The negative of this value doesn't fit in 32 bits, so the sum must be done in a wider type.
  // Only a non-empty answer is asked for.
  EXPECT_EQ(date_minus_days("2024-01-15", std::numeric_limits<std::int32_t>::min()).empty(), false);

  // A zone offset is dropped, not applied: +02:00 and -05:00 both give T. After a fraction it
  // isn't cut off, and "00.5-05:00" fails as a number. Hours and minutes have no upper limit, so
  // 25:61 adds 90000 + 3660 s to the day.
  struct TimeCase {
    const char* text;
    std::optional<double> want;
  } times[] = {
      {"2024-01-15T10:30:00Z", T},
      {"2024-01-15 10:30:00", T},
      {"2024-01-15T10:30:00.25Z", T + 0.25},
      {"2024-01-15T10:30", T},
      {"2024-01-15T10:30:00+02:00", T},
      {"2024-01-15T10:30:00-05:00", T},
      {"2024-01-15T10:30:00.5-05:00", std::nullopt},
      {"2024-01-15", std::nullopt},
      {"2024-01-15T10", std::nullopt},
      {"  2024-01-15T10:30:00Z \n", T},
      {"\xC2\xA0"
       "2024-01-15T10:30:00Z\xE3\x80\x80",
       T},
      {"2024-01-15T10:30:00ZZ", T},
      {"2024-01-15T10:30:00:99", T},
      {"2024-01-15Tx:30:00", std::nullopt},
      {"2024-01-15T10:30:1e1", T + 10},
      {"2024-01-15T25:61:00", D + 25 * 3600 + 61 * 60},
  };
  for (const auto& c : times) {
    auto got = parse_iso_datetime(c.text);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got && c.want) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.text;
    }
  }
  // 19737 is D / 86400, the days since 1970.
  EXPECT_EQ(days_to_date(19737), "2024-01-15");
  EXPECT_EQ(days_to_date(-1), "1969-12-31");
}

TEST(RequestHelpers, StrictNumberReaders) {
  for (const char* ok : {"30", "2.5", "1e1", "-3", "+4", "5.", ".5", "1E-2"}) {
    EXPECT_TRUE(parse_f64_decimal(ok)) << ok;
  }
  for (const char* bad : {"", " 30", "30 ", "inf", "nan", "1e", ".", "0x10", "1,5", "--1"}) {
    EXPECT_FALSE(parse_f64_decimal(bad)) << bad;
  }
  EXPECT_DOUBLE_EQ(*parse_f64_decimal("1e1"), 10.0);
  // The word "inf" is refused, but a number too large still becomes infinity, so callers that need
  // a finite value must check.
  EXPECT_TRUE(std::isinf(*parse_f64_decimal("1e999")));
  EXPECT_EQ(parse_i64_strict("+7"), 7);
  // The digits alone exceed the largest positive value, so the sign has to be taken into account
  // before the range is checked.
  EXPECT_EQ(parse_i64_strict("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(parse_i64_strict("9223372036854775808"));
  EXPECT_FALSE(parse_i64_strict("+-1"));
  EXPECT_FALSE(parse_i64_strict("-"));
  EXPECT_FALSE(parse_i64_strict("1.0"));
}

TEST(RequestHelpers, LossyUtf8) {
  EXPECT_EQ(utf8_lossy("plain \xC3\xA9"), "plain \xC3\xA9");
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xFF escape.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");                              // cut-off sequence: one replacement
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  // C0 AF is an overlong form and F5 lies beyond Unicode's range. Only the validity of the result
  // is checked, not the number of replacements.
  EXPECT_TRUE(is_valid_utf8(utf8_lossy("\xC0\xAF\xF5\x80")));
}

}  // namespace
}  // namespace kestrin::domain
