#include "app/web/html.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "app/jobs/kept_problems.hpp"
#include "core/token.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

std::string html_escape(std::string_view text) {
  static constexpr auto SPECIAL = [] {
    std::array<bool, 256> t{};
    t['&'] = t['<'] = t['>'] = t['"'] = true;
    return t;
  }();
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // The runs between the four characters go over whole (pages escape hundreds of kilobytes).
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (!SPECIAL[static_cast<unsigned char>(c)]) continue;
    out.append(text, from, at - from);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += "&quot;"; break;
    }
    from = at + 1;
  }
  out.append(text, from);
  return out;
}

std::string fmt_number(double value, unsigned decimals) {
  assert(decimals <= 65535);
  if (decimals > 65535) decimals = 65535;
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const double a = std::fabs(value);
  // The exact binary value rounded to nearest, ties to even (as glibc's printf does), into a
  // buffer on the stack for every double with up to 100 decimals (the longest, 309 digits).
  char buffer[512];
  std::string long_digits;
  std::string_view digits;
  if (decimals <= 100) {
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, a, std::chars_format::fixed, static_cast<int>(decimals));
    if (ec == std::errc()) digits = std::string_view(buffer, static_cast<std::size_t>(end - buffer));
  }
  if (digits.empty()) {
    const int n = std::snprintf(nullptr, 0, "%.*f", static_cast<int>(decimals), a);
    // The string's own terminator slot takes the '\0' that snprintf writes after the digits.
    long_digits.assign(static_cast<std::size_t>(n), '\0');
    std::snprintf(long_digits.data(), long_digits.size() + 1, "%.*f", static_cast<int>(decimals), a);
    digits = long_digits;
  }

  bool nonzero = false;
  for (char c : digits) {
    if (c >= '1' && c <= '9') {
      nonzero = true;
      break;
    }
  }
  const bool negative = std::signbit(value) && nonzero;

  const auto point = digits.find('.');
  const std::string_view whole = digits.substr(0, point);
  std::string out;
  out.reserve(digits.size() + whole.size() / 3 + 1);
  if (negative) out += '-';
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  if (point != std::string_view::npos && decimals > 0) out.append(digits.substr(point));
  return out;
}

namespace {

// The unit of a short ISK amount, chosen on the value before rounding (NaN has none).
struct IskUnit {
  double size;
  const char* suffix;
  unsigned decimals;
};
IskUnit isk_unit(double value) {
  const double a = std::fabs(value);
  if (a >= 1e12) return {1e12, "T", 2};
  if (a >= 1e9) return {1e9, "B", 2};
  if (a >= 1e6) return {1e6, "M", 2};
  if (a >= 1e3) return {1e3, "K", 2};
  return {1.0, "", 0};
}

}  // namespace

std::string fmt_isk_short(double value) {
  const IskUnit unit = isk_unit(value);
  return fmt_number(value / unit.size, unit.decimals) + unit.suffix;
}

std::vector<std::string> fmt_isk_short_apart(const std::vector<double>& values, double span) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (double v : values) out.push_back(fmt_isk_short(v));
  // Neighbours of one unit are the only ones that can read alike, and a unit's decimals set how
  // far its figures move: each unit's values, in order, get the decimals that keep them apart
  // and near enough to their value for the span they are shown over.
  for (const char* suffix : {"", "K", "M", "B", "T"}) {
    std::vector<std::size_t> at;
    std::vector<double> scaled;
    double unit_size = 1.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const IskUnit unit = isk_unit(values[i]);
      if (std::string_view(unit.suffix) != suffix) continue;
      at.push_back(i);
      scaled.push_back(values[i] / unit.size);
      unit_size = unit.size;
    }
    if (at.empty()) continue;
    const unsigned base = isk_unit(values[at.front()]).decimals;
    unsigned decimals = domain::decimals_for_span(scaled, span / unit_size, base, 8);
    if (decimals == base) continue;
    if (base == 0) decimals = std::max(decimals, 2u);
    for (std::size_t k = 0; k < at.size(); ++k) out[at[k]] = fmt_number(scaled[k], decimals) + suffix;
  }
  return out;
}

std::vector<std::string> fmt_isk_short_apart(const std::vector<double>& values) {
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  return fmt_isk_short_apart(values, high - low);
}

std::string copy_button(std::string_view shown, std::string_view copied, std::string_view tooltip) {
  return fmt::format(R"(<button type="button" class="mini" data-copy="{}" title="{}">{}</button>)", html_escape(copied),
                     html_escape(tooltip), html_escape(shown));
}

void add_note_once(std::vector<std::string>& notes, std::string note) {
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
}

std::string no_pilots_row(int columns) {
  return fmt::format("<tr><td colspan=\"{}\">{}</td></tr>", columns, NO_PILOTS_HTML);
}

std::string login_expired_link() { return "<a href=\"/access\">" + html_escape(LOGIN_EXPIRED) + "</a>"; }

std::string page_text(std::string_view text) {
  std::string words(text);
  // The refresh's text names the pilot before its tail; the page keeps the name and its own words.
  if (const auto at = words.find(core::LOGIN_EXPIRED_TAIL); at != std::string::npos && at > 0) {
    words.replace(at, core::LOGIN_EXPIRED_TAIL.size(), ": " + std::string(LOGIN_EXPIRED));
  }
  // The command line's other advice to log in again: the dashboard's way is EVE access.
  for (std::string_view advice : {core::LOGIN_AGAIN_ADVICE, core::LOGIN_ADVICE}) {
    for (auto at = words.find(advice); at != std::string::npos; at = words.find(advice, at)) {
      words.replace(at, advice.size(), LOGIN_EXPIRED);
      at += LOGIN_EXPIRED.size();
    }
  }
  return words;
}

bool tells_of_lapsed_login(std::string_view text) { return page_text(text).find(LOGIN_EXPIRED) != std::string::npos; }

std::string page_text_html(std::string_view text) {
  std::string out = html_escape(page_text(text));
  const std::string plain = html_escape(LOGIN_EXPIRED);
  for (auto at = out.find(plain); at != std::string::npos; at = out.find(plain, at)) {
    const std::string link = login_expired_link();
    out.replace(at, plain.size(), link);
    at += link.size();
  }
  return out;
}

std::string with_cause(std::string_view text, std::string_view cause, std::string_view pilot) {
  std::string why = page_text(domain::trim(cause));
  // A lapsed login reads "{pilot}: Login expired. ..." in the dashboard's words.
  if (const std::string named = std::string(pilot) + ": "; !pilot.empty() && why.starts_with(named)) {
    why.erase(0, named.size());
  }
  if (why.empty()) return std::string(text);
  return std::string(text) + " " + domain::with_full_stop(why);
}

std::string unusable_login_text(std::string_view pilot, std::string_view cause) {
  return with_cause(domain::unusable_login_line(pilot, ""), cause, pilot);
}

std::string note_paragraphs(const std::vector<std::string>& notes, std::string_view css) {
  return note_paragraphs(notes, css, 0.0);
}

std::string note_paragraphs(const std::vector<std::string>& notes, std::string_view css, double seen_at) {
  const std::string when = html_escape(seen_at_text(seen_at));
  // A sync's notes name every pilot it couldn't read and pages show them at every view: each
  // thread keeps the last few lists it drew, told apart by the notes, the class and the time.
  struct Drawn {
    std::vector<std::string> notes;
    std::string css;
    std::string when;
    std::string html;
  };
  constexpr std::size_t KEPT = 4;
  thread_local std::vector<Drawn> drawn;
  for (auto it = drawn.begin(); it != drawn.end(); ++it) {
    if (it->css == css && it->when == when && it->notes == notes) {
      std::rotate(drawn.begin(), it, it + 1);
      return drawn.front().html;
    }
  }
  std::string out;
  const std::string open = "<p class=\"" + html_escape(css) + "\">";
  // Every pilot of a full fleet failing for one cause (no contact saved, SSO down, a lapsed
  // login in the dashboard's words) is one line.
  std::vector<std::string> said;
  said.reserve(notes.size());
  for (const auto& note : domain::fold_unreachable_notes(notes)) said.push_back(page_text(note));
  for (const auto& note : domain::notes_said_once(said)) {
    out += open;
    out += page_text_html(note);
    out += when;
    out += "</p>";
  }
  if (notes.empty()) return out;
  if (drawn.size() >= KEPT) drawn.pop_back();
  drawn.insert(drawn.begin(), Drawn{notes, std::string(css), when, out});
  return out;
}

}  // namespace kestrin::app
