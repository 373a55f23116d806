/*
 * Resolves typed text to stored pilots and carries out the chars, login and set commands on top of
 * that. Listing and changing both start by opening the character store; a store that can't be
 * opened ends the command with an error text. set_command takes its pilot from find_pilot, edits
 * the record in the opened store and then saves. resolve_pilots handles the group words itself and
 * leaves a single pilot to find_pilot. Failures travel back as text in std::unexpected.
 */
#include "app/cli/cli_pilots.hpp"

#include <cmath>
#include <cstdio>

#include "app/access/login.hpp"
#include "core/clock.hpp"
#include "domain/text.hpp"
#include "domain/unicode_case.hpp"
#include "platform/open_url.hpp"

namespace kestrin::app {
namespace {

// Pads on the right to `width` characters (code points); a longer text is kept whole.
std::string pad(std::string_view text, std::size_t width) {
  std::size_t chars = 0;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so skipping them counts characters: "é" is
    // two bytes but adds one, and the column stays aligned.
    if ((c & 0xC0) != 0x80) ++chars;
  }
  std::string out(text);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

// A needed relogin outranks the expiry time. Minutes are cut, not rounded: 119 seconds left gives
// "1m left" and 30 seconds gives "0m left". From the expiry second on, the last text applies.
std::string token_state(const core::Character& c, double now) {
  if (c.needs_relogin) return "RELOGIN NEEDED";
  if (now < c.expires_at) {
    const double minutes = std::trunc((c.expires_at - now) / 60.0);
    return "ok (" + std::to_string(static_cast<long long>(minutes)) + "m left)";
  }
  return "ok (refreshes on use)";
}

}  // namespace

std::vector<std::string> format_pilot_table(const std::vector<core::Character>& pilots, double now) {
  if (pilots.empty()) return {"No characters yet. Run `kestrin login`."};
  std::vector<std::string> lines;
  // The two leading blanks stand above the "* " or "  " marker of each row, so both must keep the
  // same width.
  lines.push_back("  " + pad("Character", 28) + pad("ID", 12) + pad("Account", 14) + "Token");
  for (const auto& c : pilots) {
    lines.push_back(std::string(c.main ? "* " : "  ") + pad(c.name, 28) + pad(std::to_string(c.character_id), 12) +
                    pad(c.account.empty() ? std::string("-") : c.account, 14) + token_state(c, now));
  }
  return lines;
}

std::expected<std::vector<std::string>, std::string> chars_lines() {
  auto store = core::open_characters();
  if (!store) return std::unexpected(core::fmt_store_error(store.error()));
  // Clamps a clock before 1970 to zero.
  const double now = std::max(0.0, core::now_unix_secs());
  return format_pilot_table(core::list_characters(*store), now);
}

std::expected<std::string, std::string> login_command(const std::string& account) {
  auto login = new_login(account);
  if (!login) return std::unexpected(login.error());
  // The browser is sent to the login page only once this login listens for its return.
  auto listeners = open_login_listeners(*login);
  if (!listeners) return std::unexpected(listeners.error());
  const std::string url = sso_authorize_url(*login);
  std::printf("Opening EVE login. If the browser stays closed, visit:\n%s\n", url.c_str());
  // The wait below blocks, so the address has to leave the buffer first, or the user might not see
  // it in time.
  std::fflush(stdout);
  (void)platform::open_url(url);
  return wait_login_callback(*login, std::move(*listeners), false);
}

std::expected<std::string, std::string> set_command(const SetRequest& request) {
  auto store = core::open_characters();
  if (!store) return std::unexpected(core::fmt_store_error(store.error()));
  auto pilot = find_pilot(*store, request.name);
  if (!pilot) return std::unexpected(pilot.error());
  {
    // A save replaces the store's records, so no reference into them may outlive this block.
    auto& record = store->characters.at(pilot->character_id);
    // An absent option leaves the field alone, while a present but empty one overwrites it with an
    // empty text.
    if (request.account) record.account = *request.account;
    if (request.role) record.role = *request.role;
  }
  if (request.main) core::set_main_character(*store, pilot->character_id);
  // The edits above exist only in the opened store until this save succeeds.
  if (auto saved = core::save_characters(*store); !saved) return std::unexpected(core::fmt_store_error(saved.error()));
  return "Updated " + pilot->name + ".";
}

// Tries id, then full name, then start of name, and returns a copy. A number that is no stored id
// falls through to the name steps, so a name made of digits can still be found.
std::expected<core::Character, std::string> find_pilot(const core::CharacterStore& store, const std::string& text) {
  if (auto id = domain::parse_i64_strict(text)) {
    if (auto it = store.characters.find(*id); it != store.characters.end()) return it->second;
  }
  const std::string wanted = domain::to_lower_unicode(text);
  // The store's map keeps its records in character-id order.
  for (const auto& [id, c] : store.characters) {
    if (domain::to_lower_unicode(c.name) == wanted) return c;
  }
  // These pointers refer into the caller's store, which stays unchanged during the call.
  std::vector<const core::Character*> matches;
  for (const auto& [id, c] : store.characters) {
    if (domain::to_lower_unicode(c.name).starts_with(wanted)) matches.push_back(&c);
  }
  if (matches.empty()) return std::unexpected("No character matching '" + text + "'. Run `kestrin chars`.");
  if (matches.size() == 1) return *matches.front();
  std::string names;
  for (const auto* c : matches) {
    if (!names.empty()) names += ", ";
    names += c->name;
  }
  return std::unexpected("'" + text + "' is ambiguous: " + names);
}

// The words "main" and "all" are matched exactly and before names, so "Main" is looked up as a
// pilot. Without a match, "main" and "@account" give an error, whereas "all" passes on whatever
// the store lists, even nothing.
std::expected<std::vector<core::Character>, std::string> resolve_pilots(const core::CharacterStore& store,
                                                                        const std::string& who) {
  if (who == "main") {
    std::vector<core::Character> mains;
    for (const auto& [id, c] : store.characters) {
      if (c.main) mains.push_back(c);
    }
    if (mains.empty()) return std::unexpected(std::string("No main set. Use `kestrin set <name> --main`."));
    return mains;
  }
  if (who == "all") return core::list_characters(store);
  if (who.starts_with("@")) {
    const std::string label = who.substr(1);
    std::vector<core::Character> on_account;
    for (auto& c : core::list_characters(store)) {
      if (domain::iequals_ascii(c.account, label)) on_account.push_back(std::move(c));
    }
    if (on_account.empty()) return std::unexpected("No characters on account '" + label + "'.");
    return on_account;
  }
  auto one = find_pilot(store, who);
  if (!one) return std::unexpected(one.error());
  return std::vector<core::Character>{std::move(*one)};
}

}  // namespace kestrin::app
