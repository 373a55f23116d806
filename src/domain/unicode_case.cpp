/*
 * Lower-cases in one pass over the bytes: ASCII directly, other code points decoded and looked up
 * by binary search in a table of runs. Two cases are handled apart: U+0130, which turns into two
 * code points, and capital sigma, whose result depends on its neighbours, so ends_word scans the
 * source text both ways from it.
 */
#include "domain/unicode_case.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "domain/text.hpp"

namespace kestrin::domain {

namespace {

// The code points first, first + stride and so on up to last each become themselves plus delta. In
// a run from 0x100 with stride 2, 0x102 is shifted and 0x101 is returned unchanged.
struct CaseRun {
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t stride;
  std::int32_t delta;
};

struct CodeRange {
  std::uint32_t first;
  std::uint32_t last;
};

#include "domain/unicode_case_tables.inc"

constexpr std::uint32_t CAPITAL_SIGMA = 0x3A3;
constexpr std::uint32_t SMALL_SIGMA = 0x3C3;
constexpr std::uint32_t FINAL_SIGMA = 0x3C2;
constexpr std::uint32_t DOTTED_CAPITAL_I = 0x130;

bool in_ranges(std::span<const CodeRange> ranges, std::uint32_t cp) {
  // Needs the ranges sorted by first and not overlapping: the last one starting at or below cp is
  // then the only one that can hold it.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                             [](std::uint32_t v, const CodeRange& r) { return v < r.first; });
  return it != ranges.begin() && cp <= std::prev(it)->last;
}

std::uint32_t lower_simple(std::uint32_t cp) {
  auto it = std::upper_bound(std::begin(LOWER_RUNS), std::end(LOWER_RUNS), cp,
                             [](std::uint32_t v, const CaseRun& r) { return v < r.first; });
  if (it == std::begin(LOWER_RUNS)) return cp;
  const CaseRun& run = *std::prev(it);
  if (cp > run.last) return cp;
  if (run.stride > 1 && (cp - run.first) % run.stride != 0) return cp;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

enum class SigmaClass { Skipped, Cased, Other };

SigmaClass sigma_class(std::uint32_t cp) {
  if (in_ranges(SKIPPED_RANGES, cp)) return SigmaClass::Skipped;
  if (in_ranges(CASED_RANGES, cp)) return SigmaClass::Cased;
  return SigmaClass::Other;
}

// A capital sigma at [at, at + 2) ends a word: a cased letter before it and none after it,
// case-ignorable characters skipped on both sides.
bool ends_word(std::string_view s, std::size_t at) {
  bool before = false;
  for (std::size_t i = at; i > 0;) {
    // Backs up over continuation bytes towards a lead byte, four bytes at most; the decoder must
    // then use up exactly those bytes, or the search stops with no cased letter found.
    std::size_t start = i - 1;
    while (start > 0 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80 && i - start < 4) --start;
    std::uint32_t cp;
    if (utf8_decode(s, start, cp) != i - start) break;
    const SigmaClass k = sigma_class(cp);
    if (k == SigmaClass::Skipped) {
      i = start;
      continue;
    }
    before = k == SigmaClass::Cased;
    break;
  }
  if (!before) return false;
  for (std::size_t i = at + 2; i < s.size();) {
    std::uint32_t cp;
    const std::size_t len = utf8_decode(s, i, cp);
    // Invalid bytes met after the sigma end the word, while those met before it keep it from being
    // final.
    if (len == 0) break;
    const SigmaClass k = sigma_class(cp);
    if (k == SigmaClass::Skipped) {
      i += len;
      continue;
    }
    return k != SigmaClass::Cased;
  }
  return true;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    std::uint32_t cp;
    const std::size_t len = utf8_decode(text, i, cp);
    if (len == 0) {
      out += text[i];
      ++i;
      continue;
    }
    if (cp == DOTTED_CAPITAL_I) {
      out += 'i';
      append_utf8(out, 0x307);
    } else if (cp == CAPITAL_SIGMA) {
      append_utf8(out, ends_word(text, i) ? FINAL_SIGMA : SMALL_SIGMA);
    } else {
      append_utf8(out, lower_simple(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace kestrin::domain
