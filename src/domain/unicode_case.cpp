#include "domain/unicode_case.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

namespace kestrin::domain {

namespace {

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

// The code point starting at i and its length in bytes; 0 for a byte that starts no valid sequence.
std::size_t decode(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto c = static_cast<std::uint8_t>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<std::uint8_t>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return len;
}

void encode(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool in_ranges(std::span<const CodeRange> ranges, std::uint32_t cp) {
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
    std::size_t start = i - 1;
    while (start > 0 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80 && i - start < 4) --start;
    std::uint32_t cp;
    if (decode(s, start, cp) != i - start) break;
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
    const std::size_t len = decode(s, i, cp);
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
    const std::size_t len = decode(text, i, cp);
    if (len == 0) {
      out += text[i];
      ++i;
      continue;
    }
    if (cp == DOTTED_CAPITAL_I) {
      out += 'i';
      encode(out, 0x307);
    } else if (cp == CAPITAL_SIGMA) {
      encode(out, ends_word(text, i) ? FINAL_SIGMA : SMALL_SIGMA);
    } else {
      encode(out, lower_simple(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace kestrin::domain
