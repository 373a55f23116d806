/*
 * Builds pilot records with made-up tokens, stores them as the whole character file of the
 * configured home, and posts form actions to a test dashboard.
 */
#include "support/pilots.hpp"

#include <filesystem>
#include <stdexcept>

#include "core/clock.hpp"
#include "core/config.hpp"

namespace kestrin::test {

core::Character pilot(std::int64_t id, std::string name, std::vector<std::string> scopes, std::string account,
                      bool main) {
  core::Character c;
  c.character_id = id;
  c.name = std::move(name);
  // Owner hash and tokens are derived from the id, so a test can tell whose they are: pilot 7 has
  // "rt-7" and "at-7".
  c.owner_hash = "owner-" + std::to_string(id);
  c.refresh_token = "rt-" + std::to_string(id);
  c.access_token = "at-" + std::to_string(id);
  c.expires_at = core::now_unix_secs() + 3600;
  c.scopes = std::move(scopes);
  c.account = std::move(account);
  c.main = main;
  return c;
}

void store_pilots(const std::vector<core::Character>& pilots) {
  auto c = core::config();
  core::apply_access_settings(c.client_id, "pilot@example.org", c.callback_url);
  // The store below starts empty and is never loaded, so no pilot from an earlier call survives.
  std::filesystem::remove(c.characters_path);
  core::CharacterStore s;
  s.path = c.characters_path;
  for (const auto& p : pilots) {
    // Keyed by id: of two pilots with the same id, the later one stays.
    auto& stored = s.characters[p.character_id];
    stored = p;
  }
  if (!core::save_characters(s)) throw std::runtime_error("couldn't save the test pilots");
}

DashboardAction post_action(TestDashboard& dash, const std::string& path, const std::string& form, bool as_form) {
  std::vector<std::string> headers = {"Origin: http://" + dash.host(), dash.cookie()};
  if (as_form) headers.push_back("Content-Type: application/x-www-form-urlencoded");
  auto raw = dash.send("POST", path, headers, form);
  DashboardAction out;
  out.status = raw.status;
  out.body = raw.body;
  // Parsing without exceptions gives a discarded value for a body that isn't JSON; it is turned
  // into null, and the raw text stays in `body`.
  out.reply = nlohmann::json::parse(raw.body, nullptr, false);
  if (out.reply.is_discarded()) out.reply = nullptr;
  return out;
}

}  // namespace kestrin::test
