#include "domain/report.hpp"

#include <algorithm>
#include <cstdint>

#include "domain/text.hpp"

namespace kestrin::domain {
namespace {

int hex_value(char c) { return hex_digit_value(c); }

// Decodes one UTF-8 sequence at i; returns its length, or 0 when invalid.
std::size_t utf8_seq(std::string_view s, std::size_t i, std::uint32_t& cp) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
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
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return len;
}

void append_utf8(std::string& out, std::uint32_t cp) {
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

std::uint32_t lower_cp(std::uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  if (cp >= 0x100 && cp <= 0x137 && cp % 2 == 0 && cp != 0x130) return cp + 1;
  if (cp >= 0x139 && cp <= 0x148 && cp % 2 == 1) return cp + 1;
  if (cp >= 0x14A && cp <= 0x177 && cp % 2 == 0) return cp + 1;
  if (cp == 0x178) return 0xFF;
  if (cp >= 0x179 && cp <= 0x17E && cp % 2 == 1) return cp + 1;
  if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 32;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 32;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 80;
  return cp;
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '/' || c == '=' || c == '_';
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string replace_all_exact(std::string_view text, std::string_view word, std::string_view replacement) {
  if (word.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto hit = text.find(word, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    pos = hit + word.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp;
    std::size_t len = utf8_seq(text, i, cp);
    if (len == 0) {
      out += text[i];
      ++i;
      continue;
    }
    append_utf8(out, lower_cp(cp));
    i += len;
  }
  return out;
}

std::string form_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size()) {
      // "%" and the next two characters when they read as a hexadecimal number (a "+" sign
      // counts as part of the number, so "%+A" is 0x0A).
      char a = text[i + 1], b = text[i + 2];
      int value = -1;
      if (a == '+' && hex_value(b) >= 0) {
        value = hex_value(b);
      } else if (hex_value(a) >= 0 && hex_value(b) >= 0) {
        value = hex_value(a) * 16 + hex_value(b);
      }
      if (value < 0) {
        bytes += c;
      } else {
        bytes += static_cast<char>(value);
        i += 2;
      }
    } else {
      bytes += c;
    }
  }
  return utf8_lossy(bytes);
}

std::string redact_emails(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t word_end = i;
    while (word_end < text.size() && !is_ws(text[word_end])) ++word_end;
    std::size_t piece_end = word_end;
    while (piece_end < text.size() && is_ws(text[piece_end])) {
      ++piece_end;
      break;  // a piece ends right after one whitespace character
    }
    auto word = text.substr(i, word_end - i);
    auto at = word.find('@');
    if (at != std::string_view::npos && at != 0 && word.find('.', at + 1) != std::string_view::npos) {
      out += "[email]";
    } else {
      out.append(word);
    }
    out.append(text.substr(word_end, piece_end - word_end));
    i = piece_end;
  }
  return out;
}

std::string replace_ignoring_case(std::string_view text, std::string_view word, std::string_view replacement) {
  if (word.empty()) return std::string(text);
  std::string lt = unicode_lower(text), lw = unicode_lower(word);
  if (lt.size() != text.size() || lw.size() != word.size()) return replace_all_exact(text, word, replacement);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto hit = lt.find(lw, pos);
    if (hit == std::string::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    pos = hit + lw.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string redact_token_word(std::string_view word) {
  bool all_hex = !word.empty();
  bool digit = false, upper = false, lower = false, slash = false;
  for (char c : word) {
    if (hex_value(c) < 0) all_hex = false;
    if (c >= '0' && c <= '9') digit = true;
    if (c >= 'A' && c <= 'Z') upper = true;
    if (c >= 'a' && c <= 'z') lower = true;
    if (c == '/') slash = true;
  }
  if ((word.size() >= 32 && all_hex) || (word.size() >= 20 && digit && upper && lower) ||
      (word.size() >= 40 && !slash)) {
    return "[redacted]";
  }
  return std::string(word);
}

std::string redact_home_paths(std::string_view input) {
  // Windows profile folders, as the game's files are seen through Wine.
  std::string text(input);
  std::size_t from = 0;
  while (true) {
    std::string lower = to_lower_ascii(std::string_view(text).substr(from));
    auto a = lower.find(":\\users\\");
    auto b = lower.find(":/users/");
    auto hit = std::min(a, b);
    if (hit == std::string::npos || hit == 0) break;
    std::size_t start = from + hit - 1;  // the drive letter
    std::size_t name = from + hit + 8;
    std::size_t end = name;
    while (end < text.size() && text[end] != ' ' && text[end] != '"' && text[end] != '\'' && text[end] != '/' &&
           text[end] != '\\' && text[end] != '\n') {
      ++end;
    }
    text.replace(start, end - start, "%USERPROFILE%");
    from = start + 13;
  }
  // Linux home folders.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    bool boundary = i == 0 || text[i - 1] == ' ' || text[i - 1] == '"' || text[i - 1] == '\'' || text[i - 1] == '=' ||
                    text[i - 1] == '(' || text[i - 1] == ':' || text[i - 1] == '\n' || text[i - 1] == '\t';
    std::string_view rest = std::string_view(text).substr(i);
    if (boundary && rest.starts_with("/home/")) {
      std::size_t end = i + 6;
      while (end < text.size() && text[end] != ' ' && text[end] != '"' && text[end] != '\'' && text[end] != '/' &&
             text[end] != '\n') {
        ++end;
      }
      out += "~";
      i = end;
      continue;
    }
    if (boundary && rest.starts_with("/root") &&
        (rest.size() == 5 || rest[5] == '/' || rest[5] == ' ' || rest[5] == '\n')) {
      out += "~";
      i += 5;
      continue;
    }
    out += text[i];
    ++i;
  }
  return out;
}

std::string redact_report(std::string_view report, const std::vector<std::pair<std::string, std::int64_t>>& pilots,
                          const std::vector<std::string>& private_words) {
  std::string text = form_decode_lossy(report);
  text = redact_emails(text);

  std::vector<std::size_t> order(pilots.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return trim(pilots[a].first).size() > trim(pilots[b].first).size();
  });
  for (auto idx : order) {
    std::string label = "pilot" + std::to_string(idx + 1);
    auto name = trim(pilots[idx].first);
    if (!name.empty()) text = replace_ignoring_case(text, name, label);
    text = replace_all_exact(text, std::to_string(pilots[idx].second), label);
  }

  std::vector<std::string> words;
  for (const auto& w : private_words) {
    auto t = trim(w);
    if (t.size() >= 3) words.emplace_back(t);
  }
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& w : words) text = replace_ignoring_case(text, w, "[private]");

  text = redact_home_paths(text);

  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_token_char(text[i])) {
      out += text[i];
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_token_char(text[end])) ++end;
    out += redact_token_word(std::string_view(text).substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace kestrin::domain
