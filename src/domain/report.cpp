/*
 * Strips a problem report of what could identify its user or give access to an account.
 * redact_report runs the other functions as a chain, each working on the text the last one left:
 * decode, stored secrets, e-mail addresses, pilots, private words, home folders and finally words
 * shaped like tokens. The order is part of the design, since exact matches need the text before
 * broader rules have cut into it. No state is kept between calls.
 */
#include "domain/report.hpp"

#include <algorithm>
#include <cstdint>

#include "domain/text.hpp"
#include "domain/unicode_case.hpp"
#include "domain/url.hpp"

namespace kestrin::domain {
namespace {

int hex_value(char c) { return hex_digit_value(c); }

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '/' || c == '=' || c == '_';
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string replace_all_exact(std::string_view text, std::string_view word, std::string_view replacement) {
  // An empty word would be found at every position without moving on, and the loop would never
  // end.
  if (word.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto hit = text.find(word, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    // Goes on behind the hit in the source text, so a replacement that contains the word isn't
    // replaced again.
    pos = hit + word.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string form_decode_lossy(std::string_view text) { return form_decode(text, EscapeSign::allowed); }

std::string redact_emails(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t word_end = i;
    while (word_end < text.size() && !is_ws(text[word_end])) ++word_end;
    // A piece is a word and at most one white-space character, which is copied unchanged, so runs
    // of spaces and line breaks survive.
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
  std::string lt = to_lower_unicode(text), lw = to_lower_unicode(word);
  // Hits are found in the lowered copy but cut from the original, so offsets must agree. Some
  // letters change their byte length when lowered; the search then falls back to exact case.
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
  // Three shapes count as tokens: 32 or more hex digits, 20 or more characters mixing digits with
  // both cases, or 40 or more of any kind without a slash. The slash exception spares long plain
  // paths, though a path that fits the second shape is still replaced.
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
    // Lowering ASCII letters keeps every byte in place, so offsets found in this copy hold for
    // `text` once `from` is added.
    std::string lower = to_lower_ascii(std::string_view(text).substr(from));
    auto a = lower.find(":\\users\\");
    auto b = lower.find(":/users/");
    // npos is the largest value, so the minimum is the earlier hit, or npos when neither spelling
    // is left.
    auto hit = std::min(a, b);
    if (hit == std::string::npos || hit == 0) break;
    std::size_t start = from + hit - 1;  // the drive letter
    // Both patterns are 8 characters long, so the name starts right behind them:
    // "C:\Users\name\logs" becomes "%USERPROFILE%\logs".
    std::size_t name = from + hit + 8;
    std::size_t end = name;
    while (end < text.size() && text[end] != ' ' && text[end] != '"' && text[end] != '\'' && text[end] != '/' &&
           text[end] != '\\' && text[end] != '\n') {
      ++end;
    }
    text.replace(start, end - start, "%USERPROFILE%");
    // "%USERPROFILE%" has 13 characters; the search resumes behind it.
    from = start + 13;
  }
  // Linux home folders.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // A home folder counts only where a path can begin, so the "/home/" inside "/mnt/home/x" is
    // left alone.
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
    // The character after "/root" is checked so that "/rootfs" isn't taken for the home folder.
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

std::string redact_secrets(std::string_view input, const std::vector<std::string>& secrets) {
  std::vector<std::string> forms;
  for (const auto& s : secrets) {
    // Very short secrets would also strike ordinary text.
    if (s.size() < 4) continue;
    forms.push_back(s);
    // redact_report decodes the text before it gets here, so a secret holding a "+" no longer
    // reads as it was stored; the decoded form catches it.
    forms.push_back(form_decode_lossy(s));
  }
  // With "abcd" and "abcdef", replacing the shorter first would leave "[redacted]ef" behind.
  std::stable_sort(forms.begin(), forms.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string text(input);
  for (const auto& f : forms) text = replace_all_exact(text, f, "[redacted]");
  return text;
}

std::string redact_report(std::string_view report, const std::vector<std::pair<std::string, std::int64_t>>& pilots,
                          const std::vector<std::string>& private_words, const std::vector<std::string>& secrets) {
  std::string text = form_decode_lossy(report);
  // The tokens first, before other steps cut into them.
  text = redact_secrets(text, secrets);
  text = redact_emails(text);

  // Sorts indexes rather than pilots, so the replacement order can change while each label keeps
  // its listing number.
  std::vector<std::size_t> order(pilots.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // Longer names go first: with "Rook" and "Rook Two", the other order would turn the second
    // into a label followed by "Two".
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
    // Words under 3 bytes are left out, as they would hit inside ordinary words.
    if (t.size() >= 3) words.emplace_back(t);
  }
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& w : words) text = replace_ignoring_case(text, w, "[private]");

  // Has to run before the token sweep: "/" is a token character, so a long path with digits and
  // both cases would be replaced whole instead of shortened.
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
    // Takes the longest run of token characters and judges it as one word. A dot ends a run, so
    // dotted tokens are judged part by part. Labels such as "[redacted]" come through, their
    // letters being too few for any of the shapes.
    std::size_t end = i;
    while (end < text.size() && is_token_char(text[end])) ++end;
    out += redact_token_word(std::string_view(text).substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace kestrin::domain
