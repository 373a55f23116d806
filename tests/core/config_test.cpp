/*
 * Checks how settings are read from the environment and a .env file, how they are loaded and
 * saved, and what user agent follows from the contact. Loading changes the environment of the
 * whole process, so those tests register a role with ChildRoleEntry, start it by name through
 * run_in_child, and compare the text the child returns. The parent prepares the home folder and
 * .env first, since the child reads them on load. The other tests call the functions directly,
 * working in a temporary folder wherever they need files.
 */
#include "core/config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/env.hpp"
#include "platform/spawn.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {
using test::read_file;
using test::TempDir;
using test::write_file;

// One text covers the parsing rules together. Keys starting with EVE_ and the VARNHOLT_PORT key
// come through; OTHER, the lowercase key, the comment and the line without an equals sign are
// dropped.
TEST(EnvText, ReadingRules) {
  auto pairs = parse_env_text(
      "EVE_A=1\r\n"
      "  EVE_B  =  'quoted value'  \n"
      "EVE_C=\"dq\"\n"
      "EVE_D='start only\n"
      "eve_lower=x\n"
      "  # EVE_COMMENT=1\n"
      "EVE_NOEQ\n"
      "OTHER=1\n"
      "VARNHOLT_PORT=9000\n"
      "EVE_EQ=a=b\n"
      "EVE_ONE=\"\n"
      "EVE_LAST=final");
  // Pairs keep the order of the lines. Quotes go only as a matching pair around the value: 'start
  // only keeps its quote, and so does a value that is one lone quote character, which is first and
  // last at once. The split is at the first equals sign, so EVE_EQ gives a=b, and the last line
  // counts without a newline.
  std::vector<std::pair<std::string, std::string>> want = {
      {"EVE_A", "1"},           {"EVE_B", "quoted value"}, {"EVE_C", "dq"},
      {"EVE_D", "'start only"}, {"VARNHOLT_PORT", "9000"}, {"EVE_EQ", "a=b"},
      {"EVE_ONE", "\""},        {"EVE_LAST", "final"}};
  EXPECT_EQ(pairs, want);
}

// A blank value, or "unset" in any case, gives way to the trimmed fallback, but only when that
// fallback has text left. With no fallback or a blank one the trimmed value itself returns:
// "UNSET" stays "UNSET", and "unset" with an empty fallback stays "unset".
TEST(SettingOrDefault, Cases) {
  struct Case {
    std::string value;
    std::optional<std::string> fallback;
    std::string want;
  } cases[] = {
      {"  abc ", std::nullopt, "abc"},  {" UnSeT ", std::string("dflt"), "dflt"},
      {"UNSET", std::nullopt, "UNSET"}, {"   ", std::string("  id1  "), "id1"},
      {"", std::string("   "), ""},     {"unset", std::string(""), "unset"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> fb;
    // The view points into the case's own string, which outlives the call.
    if (c.fallback) fb = *c.fallback;
    EXPECT_EQ(setting_or_default(c.value, fb), c.want) << "value '" << c.value << "'";
  }
}

// Both checks return a message when there is a problem and nullopt when there is none. The contact
// is trimmed and compared without regard to case, so "  Unset " gets the same text as an empty
// one.
TEST(ContactProblem, UnsetAndEmpty) {
  const std::string msg = "EVE_CONTACT is unset. Open /access and save a contact email or URL.";
  EXPECT_EQ(contact_problem(""), msg);
  EXPECT_EQ(contact_problem("  Unset "), msg);
  EXPECT_EQ(contact_problem("me@example.org"), std::nullopt);
  // A lone carriage return counts as a line break, not just a newline.
  EXPECT_EQ(line_break_problem("a\rb"), "must not contain a line break");
  EXPECT_EQ(line_break_problem("ab"), std::nullopt);
}

// load_config reads and fills the process environment, so each case runs in a child process.
struct LoadCase {
  const char* name;
  // Applied in the child after the three access variables are cleared, so a case lists only what
  // it needs present.
  std::map<std::string, std::optional<std::string>> env;  // nothing: removed
  std::string dotenv;                                     // written to home/.env when non-empty
  std::string want_contact, want_client_id, want_callback;
};

// Loads the configuration with the home and the variables given (null: removed).
const test::ChildRoleEntry loader{"config-load", [](const nlohmann::json& a) {
                                    // The child inherits the environment of the test run. A value
                                    // set there would win over .env and change the outcome, so
                                    // these go before the case's own variables are applied.
                                    for (const char* v : {"EVE_CLIENT_ID", "EVE_CONTACT", "EVE_CALLBACK_URL"})
                                      platform::env_unset(v);
                                    platform::env_set("VARNHOLT_HOME", a.at("home").get<std::string>());
                                    for (const auto& [k, v] : a.at("env").items()) {
                                      if (v.is_string()) {
                                        platform::env_set(k, v.get<std::string>());
                                      } else {
                                        platform::env_unset(k);
                                      }
                                    }
                                    auto cfg = load_config();
                                    // Reports both the returned configuration and the environment
                                    // after loading, as the two can differ. "<absent>" tells a
                                    // missing variable from one set to an empty string.
                                    nlohmann::json j = {
                                        {"contact", cfg.contact},
                                        {"client_id", cfg.client_id},
                                        {"callback", cfg.callback_url},
                                        {"home", cfg.home_dir.string()},
                                        {"data", cfg.data_dir.string()},
                                        {"db", cfg.user_db_path.string()},
                                        {"port_env", platform::env_get("VARNHOLT_PORT").value_or("<absent>")},
                                        {"contact_env", platform::env_get("EVE_CONTACT").value_or("<absent>")},
                                        {"client_id_env", platform::env_get("EVE_CLIENT_ID").value_or("<absent>")},
                                        {"callback_env", platform::env_get("EVE_CALLBACK_URL").value_or("<absent>")}};
                                    return j.dump();
                                  }};

// Sends a variable without a value as JSON null, which the child takes as an order to remove it.
// Only the env part of the case is used here: the caller writes .env itself.
std::string load_in_child(const LoadCase& c, const std::filesystem::path& home) {
  nlohmann::json env = nlohmann::json::object();
  for (const auto& [k, v] : c.env) env[k] = v ? nlohmann::json(*v) : nlohmann::json();
  return test::run_in_child("config-load", {{"home", home.string()}, {"env", env}});
}

// Presence decides, not content: an empty EVE_CONTACT in the environment still hides file@x from
// .env, and the contact then reads "unset". The client id is trimmed, while the callback keeps its
// spaces.
TEST(LoadConfig, PrecedenceEnvironmentThenDotenvThenDefaults) {
  const LoadCase cases[] = {
      {"defaults", {}, "", "unset", std::string(BUILTIN_CLIENT_ID), "http://localhost:8765/callback"},
      {"dotenv fills",
       {},
       "EVE_CONTACT = 'me@example.org'\nEVE_CLIENT_ID=abc\nEVE_CALLBACK_URL=http://x/cb\n",
       "me@example.org",
       "abc",
       "http://x/cb"},
      {"environment wins",
       {{"EVE_CONTACT", "env@x"}, {"EVE_CLIENT_ID", "envid"}},
       "EVE_CONTACT=file@x\nEVE_CLIENT_ID=fileid\n",
       "env@x",
       "envid",
       "http://localhost:8765/callback"},
      {"empty environment value still wins",
       {{"EVE_CONTACT", ""}},
       "EVE_CONTACT=file@x\n",
       "unset",
       std::string(BUILTIN_CLIENT_ID),
       "http://localhost:8765/callback"},
      {"empty dotenv contact",
       {},
       "EVE_CONTACT=\n",
       "unset",
       std::string(BUILTIN_CLIENT_ID),
       "http://localhost:8765/callback"},
      {"unset client id",
       {},
       "EVE_CLIENT_ID=  UnSet  \n",
       "unset",
       std::string(BUILTIN_CLIENT_ID),
       "http://localhost:8765/callback"},
      {"client id trimmed", {{"EVE_CLIENT_ID", "  abc  "}}, "", "unset", "abc", "http://localhost:8765/callback"},
      {"callback kept untrimmed",
       {{"EVE_CALLBACK_URL", " http://a/cb "}},
       "",
       "unset",
       std::string(BUILTIN_CLIENT_ID),
       " http://a/cb "},
      {"first dotenv line wins",
       {},
       "EVE_CONTACT=first\nEVE_CONTACT=second\n",
       "first",
       std::string(BUILTIN_CLIENT_ID),
       "http://localhost:8765/callback"},
      {"ignored lines",
       {},
       "eve_contact=lower\n# EVE_CONTACT=comment\nEVE_CONTACT\n",
       "unset",
       std::string(BUILTIN_CLIENT_ID),
       "http://localhost:8765/callback"},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps one case's .env out of the next.
    TempDir dir;
    auto home = dir.path() / "home";
    if (!c.dotenv.empty()) write_file(home / ".env", c.dotenv);
    auto j = nlohmann::json::parse(load_in_child(c, home));
    EXPECT_EQ(j["contact"], c.want_contact) << c.name;
    EXPECT_EQ(j["client_id"], c.want_client_id) << c.name;
    EXPECT_EQ(j["callback"], c.want_callback) << c.name;
    EXPECT_EQ(j["home"], home.string()) << c.name;
    EXPECT_EQ(j["db"], (home / "data" / "kestrin.db").string()) << c.name;
    // In cases without .env nothing here creates the home folder, so this also shows that loading
    // makes it along with data.
    EXPECT_TRUE(std::filesystem::is_directory(home / "data")) << c.name;
  }
}

TEST(LoadConfig, DotenvVariablesStayInTheEnvironment) {
  TempDir dir;
  write_file(dir.path() / ".env", "VARNHOLT_PORT=9123\nEVE_CONTACT=\n");
  // The loader does not clear VARNHOLT_PORT by itself, so the case removes it; an inherited port
  // would win over 9123. The empty dotenv field has no effect, the file being written above.
  LoadCase c{"port", {{"VARNHOLT_PORT", std::nullopt}}, "", "", "", ""};
  auto j = nlohmann::json::parse(load_in_child(c, dir.path()));
  EXPECT_EQ(j["port_env"], "9123");
  EXPECT_EQ(j["contact_env"], "");
}

TEST(LoadConfig, TheAccessVariablesArePresentFromTheStart) {
  // Absent ones stand for what they mean when absent; a later save then only replaces values.
  TempDir dir;
  write_file(dir.path() / ".env", "EVE_CONTACT=me@example.org\n");
  auto j = nlohmann::json::parse(load_in_child(LoadCase{"absent", {}, "", "", "", ""}, dir.path()));
  EXPECT_EQ(j["contact_env"], "me@example.org");
  // Present but empty, not "<absent>". The built-in id appears in the configuration only, whereas
  // the default callback is put in the environment too.
  EXPECT_EQ(j["client_id_env"], "");
  EXPECT_EQ(j["callback_env"], "http://localhost:8765/callback");
  EXPECT_EQ(j["client_id"], std::string(BUILTIN_CLIENT_ID));
  EXPECT_EQ(j["contact"], "me@example.org");
}

// The probe of a save of the EVE access settings on a server worker while toasts and the
// browser opener start children: a child's environment is a copy taken under the environment
// lock, never a walk of the live one that the save's setenv may move to a larger block. Each
// round saves into an environment without the three variables (as a process that started
// without them), so every save adds them.
TEST(ApplyAccessSettings, ChildrenStartWhileTheSettingsAreSaved) {
  std::atomic<bool> saving{true};
  std::atomic<int> started{0}, failed{0};
  // Starts children without pause until the flag drops. It uses the locals by reference, so it has
  // to be joined before they go away.
  std::thread spawner([&] {
    while (saving) {
      if (platform::spawn_detached({"true"})) {
        ++started;
      } else {
        ++failed;
      }
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Saves go on until 200 children have started, and the deadline ends the loop if starts keep
  // failing. The round number makes each saved client id different.
  for (int round = 0; started < 200 && std::chrono::steady_clock::now() < deadline; ++round) {
    for (const char* v : {"EVE_CLIENT_ID", "EVE_CONTACT", "EVE_CALLBACK_URL"}) platform::env_unset(v);
    apply_access_settings("probe" + std::to_string(round), "probe@example.org", std::string(DEFAULT_CALLBACK_URL));
  }
  // The flag must drop before the join, or the thread would loop on and the join would not return.
  // The counts are final once it has returned.
  saving = false;
  spawner.join();
  EXPECT_GE(started, 200);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(platform::env_get("EVE_CONTACT"), "probe@example.org");
}

// Loads twice in one child, so the second load must work out the home anew. XDG_DATA_HOME is
// removed in between because it takes precedence over HOME.
const test::ChildRoleEntry xdg_homes{"config-xdg-homes", [](const nlohmann::json& a) {
                                       const std::filesystem::path dir = a.at("dir").get<std::string>();
                                       platform::env_unset("VARNHOLT_HOME");
                                       platform::env_set("XDG_DATA_HOME", (dir / "xdg").string());
                                       auto first = load_config().home_dir.string();
                                       platform::env_unset("XDG_DATA_HOME");
                                       platform::env_set("HOME", (dir / "h").string());
                                       auto second = load_config().home_dir.string();
                                       return first + "|" + second;
                                     }};

TEST(LoadConfig, HomeFallsBackToXdgFolders) {
  TempDir dir;
  auto out = test::run_in_child("config-xdg-homes", {{"dir", dir.path().string()}});
  EXPECT_EQ(out, (dir.path() / "xdg" / "Varnholt").string() + "|" +
                     (dir.path() / "h" / ".local" / "share" / "Varnholt").string());
}

const test::ChildRoleEntry relative_home{"config-relative-home", [](const nlohmann::json& a) {
                                           const std::filesystem::path dir = a.at("dir").get<std::string>();
                                           // The working folder belongs to the whole process,
                                           // another reason to run this in a child. The data
                                           // folder is then looked up by its full path, showing
                                           // that the relative home was resolved against this
                                           // folder.
                                           std::filesystem::current_path(dir);
                                           platform::env_set("VARNHOLT_HOME", "rel/home");
                                           auto cfg = load_config();
                                           return cfg.home_dir.string() + "|" +
                                                  std::to_string(std::filesystem::is_directory(dir / "rel/home/data"));
                                         }};

TEST(LoadConfig, RelativeHomeIsKept) {
  TempDir dir;
  auto out = test::run_in_child("config-relative-home", {{"dir", dir.path().string()}});
  // The home comes back as given, not made absolute; the 1 is the true from is_directory turned
  // into text.
  EXPECT_EQ(out, "rel/home|1");
}

TEST(UpdateEnvFile, RewriteRules) {
  TempDir dir;
  auto env = dir.path() / ".env";
  // The first line of a key is rewritten without its padding and the later duplicate stays, which
  // does no harm as the first line wins on loading. Keys not in the file go at the end, other
  // lines keep their place, and line endings become plain newlines, with one added after the last
  // line.
  write_file(env, "# settings\r\n  EVE_CONTACT =  old  \r\nOTHER=keep\r\nEVE_CONTACT=dup\r\n\r\nEVE_CLIENT_ID=x");
  ASSERT_TRUE(
      update_env_file(env, {{"EVE_CLIENT_ID", "id"}, {"EVE_CONTACT", "me@x"}, {"EVE_CALLBACK_URL", "http://cb"}}));
  EXPECT_EQ(
      read_file(env),
      "# settings\nEVE_CONTACT=me@x\nOTHER=keep\nEVE_CONTACT=dup\n\nEVE_CLIENT_ID=id\nEVE_CALLBACK_URL=http://cb\n");
}

TEST(UpdateEnvFile, MissingFileAndFolderAreCreated) {
  TempDir dir;
  auto env = dir.path() / "sub" / ".env";
  // A key given twice in one update is written once with its last value, the reverse of duplicates
  // within a file.
  ASSERT_TRUE(update_env_file(env, {{"EVE_A", "1"}, {"EVE_A", "2"}}));
  EXPECT_EQ(read_file(env), "EVE_A=2\n");
}

TEST(UpdateEnvFile, BadInputLeavesTheFileUntouched) {
  TempDir dir;
  auto env = dir.path() / ".env";
  const std::string before = "EVE_CONTACT=old\nOTHER=1";
  write_file(env, before);

  // The valid client id comes first, yet the file must stay as it was: one bad value rejects the
  // whole update, with no part of it written.
  auto r = update_env_file(env, {{"EVE_CLIENT_ID", "ok"}, {"EVE_CONTACT", "a\nb"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "EVE_CONTACT must not contain a line break");
  EXPECT_EQ(read_file(env), before);

  r = update_env_file(env, {{"EVE_\rX", "v"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "an env key must not contain a line break");
  EXPECT_EQ(read_file(env), before);

  // The byte e9 followed by a newline is not valid UTF-8. The file is refused even though the
  // update would replace that very line, and its bytes stay the same.
  const std::string latin1 = "EVE_CONTACT=caf\xe9\nOTHER=1\n";
  write_file(env, latin1);
  r = update_env_file(env, {{"EVE_CONTACT", "new"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("UTF-8"), std::string::npos);
  EXPECT_EQ(read_file(env), latin1);
}

TEST(RenameWithRetry, ReplacesTarget) {
  TempDir dir;
  write_file(dir / "a", "new");
  write_file(dir / "b", "old");
  ASSERT_TRUE(rename_with_retry(dir / "a", dir / "b"));
  EXPECT_EQ(read_file(dir / "b"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  // A missing source comes back as an error result, not as success.
  auto r = rename_with_retry(dir / "missing", dir / "b");
  ASSERT_FALSE(r);
}

// An empty or unset contact is left out along with its separator. So is one holding a line break,
// since that would end the HTTP header line early.
TEST(UserAgent, NamesTheSavedContact) {
  const std::pair<std::string, std::string> cases[] = {
      {"pilot@example.com", "kestrin/0.6.8 (EVE desktop tool; pilot@example.com)"},
      {"https://example.com/me", "kestrin/0.6.8 (EVE desktop tool; https://example.com/me)"},
      {"", "kestrin/0.6.8 (EVE desktop tool)"},
      {" UNSET ", "kestrin/0.6.8 (EVE desktop tool)"},
      {"two\nlines", "kestrin/0.6.8 (EVE desktop tool)"},
  };
  for (const auto& [contact, agent] : cases) EXPECT_EQ(service_user_agent(contact), agent) << contact;
}

}  // namespace
}  // namespace kestrin::core
