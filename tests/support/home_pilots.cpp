/*
 * Fills the character file of a home this process is not configured for. The parent packs the
 * pilots into JSON and passes them to a child process, where the role registered here points the
 * environment at that home, rebuilds the records and saves them through the store. The two halves
 * share nothing but the role name and the JSON keys, so a change to either has to be made on both
 * sides.
 */
#include "support/home_pilots.hpp"

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace kestrin::test {

namespace {

namespace fs = std::filesystem;

// `at` throws when a key is missing, so every field but `scopes` is required; without that one the
// pilot gets an empty list.
const ChildRoleEntry home_pilot_writer{"write-home-pilots", [](const nlohmann::json& a) {
                                         // The home variable is set before the first call into the
                                         // store, so that the store's code finds this home and not
                                         // the parent's.
                                         const fs::path home = a.at("home").get<std::string>();
                                         ::setenv("VARNHOLT_HOME", home.c_str(), 1);
                                         fs::create_directories(home / "data");
                                         // What the file already holds is loaded first, and the
                                         // pilots given are put on top of it.
                                         auto store = core::load_character_store(home / "data" / "characters.json");
                                         if (!store) return store.error().text();
                                         for (const auto& p : a.at("pilots")) {
                                           core::Character c;
                                           c.character_id = p.at("id").get<std::int64_t>();
                                           c.name = p.at("name").get<std::string>();
                                           c.main = p.at("main").get<bool>();
                                           c.needs_relogin = p.at("needs_relogin").get<bool>();
                                           c.refresh_token = p.at("refresh_token").get<std::string>();
                                           c.access_token = p.at("access_token").get<std::string>();
                                           c.expires_at = p.at("expires_at").get<double>();
                                           c.scopes = p.value("scopes", std::vector<std::string>{});
                                           core::upsert_character(*store, c);
                                           // Comes after the upsert, so the id named as main is
                                           // already in the store.
                                           if (c.main) core::set_main_character(*store, c.character_id);
                                         }
                                         auto saved = core::save_characters(*store);
                                         return saved ? std::string("ok") : saved.error().text();
                                       }};

}  // namespace

// Only the fields listed here reach the child: an owner hash or account set on a pilot is dropped
// on the way.
std::string write_home_pilots(const fs::path& home, const std::vector<core::Character>& pilots) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : pilots) {
    list.push_back({{"id", c.character_id},
                    {"name", c.name},
                    {"main", c.main},
                    {"needs_relogin", c.needs_relogin},
                    {"refresh_token", c.refresh_token},
                    {"access_token", c.access_token},
                    {"expires_at", c.expires_at},
                    {"scopes", c.scopes}});
  }
  return run_in_child("write-home-pilots", {{"home", home.string()}, {"pilots", list}});
}

}  // namespace kestrin::test
