#pragma once
// Formatting helpers shared by every page builder: HTML escaping, numbers with thousands
// separators, short ISK amounts and the click-to-copy button. (Dates: domain/dates.hpp; the
// clock: core/clock.hpp.)
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::app {

// Escapes "&" (first), "<", ">" and the double quote; the single quote is kept, so attribute
// values built with it are always written in double quotes.
std::string html_escape(std::string_view text);

// The value with exactly `decimals` digits after the point (correctly rounded, halfway to
// even), "," every three integer digits, and "-" only when a shown digit is not zero.
std::string fmt_number(double value, unsigned decimals);

// Money in short form: T, B, M, K with two decimals, or the plain number below 1,000.
std::string fmt_isk_short(double value);

// Short ISK amounts shown side by side (an axis's ticks, the two ends of a range), in their
// order: each as fmt_isk_short writes it, unless two neighbours that differ would read the
// same, or a figure would be written more than 2 % of `span` (the range they are shown over)
// away from its value; then the values of that unit get the decimals they need (at least two
// below 1,000, where ISK counts cents): 4.95 and 5.12 give "4.95" and "5.12", not "5" twice,
// and 3.40 and 4.60 "3.40" and "4.60", not "3" and "5". Without a span (0 or not a number)
// only neighbours that would read alike get decimals.
std::vector<std::string> fmt_isk_short_apart(const std::vector<double>& values, double span);
// The same over the values' own spread (the largest less the smallest).
std::vector<std::string> fmt_isk_short_apart(const std::vector<double>& values);

// <button type="button" class="mini" data-copy="COPIED" title="TIP">SHOWN</button>, escaped.
std::string copy_button(std::string_view shown, std::string_view copied, std::string_view tooltip);

// What the pages say of a pilot whose login no longer works.
inline constexpr std::string_view LOGIN_EXPIRED = "Login expired. Add the character again.";
// Where a list of pilots has none: the way to add one, as HTML.
inline constexpr std::string_view NO_PILOTS_HTML = "No characters yet. Add one on <a href=\"/access\">EVE access</a>.";
// NO_PILOTS_HTML as the one row of a table of `columns` columns.
std::string no_pilots_row(int columns);
// LOGIN_EXPIRED as the link to EVE access, where the pilot logs in again.
std::string login_expired_link();
// The text in the dashboard's words for a lapsed login: the command line's "{name}'s login has
// expired or was revoked. Run `kestrin login`." reads "{name}: Login expired. ...", and its
// other advice to log in again ("Run `kestrin login` again.") reads LOGIN_EXPIRED.
std::string page_text(std::string_view text);
// Whether the text speaks of a lapsed login (page_text says LOGIN_EXPIRED).
bool tells_of_lapsed_login(std::string_view text);
// page_text escaped for a page, every LOGIN_EXPIRED the link to EVE access.
std::string page_text_html(std::string_view text);
// A fixed text ("Couldn't use Ann's login.") followed by what happened, in the dashboard's
// words (page_text) and ending in a full stop: "Couldn't use Ann's login. EVE SSO refused the
// connection, so its signing keys couldn't be read.", "Couldn't use Ann's login. Login expired.
// Add the character again." (the pilot named once).
std::string with_cause(std::string_view text, std::string_view cause, std::string_view pilot = {});
// "Couldn't use {pilot}'s login." with why its ESI client couldn't be made (with_cause).
std::string unusable_login_text(std::string_view pilot, std::string_view cause);

// One <p class="CSS"> per note (page_text_html), with the notes of reads that never reached ESI
// folded into one per cause (domain::fold_unreachable_notes).
std::string note_paragraphs(const std::vector<std::string>& notes, std::string_view css);
// The same for kept notes, each followed by when they were seen (seen_at_text; nothing for 0).
std::string note_paragraphs(const std::vector<std::string>& notes, std::string_view css, double seen_at);
// Adds the note to a page's notes unless it is there already.
void add_note_once(std::vector<std::string>& notes, std::string note);

}  // namespace kestrin::app
