/*
 * Checks that a sealed secret opens just with its own key and associated data, and that the key is
 * made once, kept private and moved from its file to the desktop keyring. The tests seal, change
 * one thing (key, data, bytes or environment) and look at what opening then gives. Two roles
 * registered at start-up let child processes seal or open with the parent's key path. The keyring
 * half runs this same program again inside a private D-Bus session. VARNHOLT_KEYRING and the bus
 * variables decide where the key is kept, so the order of environment changes and calls matters.
 */
#include "platform/secret_box.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/env.hpp"
#include "platform/keyring.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace kestrin::platform {
namespace {

TEST(SecretBox, SealsAndOpensOnlyWithTheSameKeyAndAssociatedData) {
  test::TempDir dir;
  auto key = dir / "cfg" / "token.key";
  auto sealed = seal_secret(key, "refresh-\xc3\xa9-token", "ad-one");
  ASSERT_TRUE(sealed) << sealed.error();
  // The text is 16 bytes in UTF-8 (8 for "refresh-", 2 for the accented letter, 6 for "-token"),
  // so sealing adds 41 bytes and the total is 57.
  EXPECT_EQ(sealed->size(), 1u + 24u + 16u + 16u);

  auto back = open_secret(key, *sealed, "ad-one");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "refresh-\xc3\xa9-token");

  EXPECT_FALSE(open_secret(key, *sealed, "ad-two"));
  auto changed = *sealed;
  changed.back() ^= 1;
  EXPECT_FALSE(open_secret(key, changed, "ad-one"));
  EXPECT_FALSE(open_secret(key, {}, "ad-one"));
  // Another user's (or a lost) key can't read it, and opening never makes a key.
  auto other = dir / "other" / "token.key";
  auto missing = open_secret(other, *sealed, "ad-one");
  ASSERT_FALSE(missing);
  // 2 is ENOENT on Linux, the error for a file that doesn't exist.
  EXPECT_NE(missing.error().find("(2)"), std::string::npos) << missing.error();
  EXPECT_FALSE(std::filesystem::exists(other));
  // Sealing makes a key at the second path, so the next open fails for a wrong key and no longer
  // for a missing one.
  ASSERT_TRUE(seal_secret(other, "x", "ad-one"));
  EXPECT_FALSE(open_secret(other, *sealed, "ad-one"));
}

TEST(SecretBox, KeyFileIsPrivateAndADamagedOneIsRefused) {
  test::TempDir dir;
  auto key = dir / "cfg" / "token.key";
  ASSERT_TRUE(seal_secret(key, "x", ""));
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat((dir / "cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Five bytes where a key has 32. Sealing has to fail here: a new key in its place would leave
  // whatever the old one sealed unreadable.
  test::write_file(key, "short");
  EXPECT_FALSE(seal_secret(key, "x", ""));
  EXPECT_EQ(test::read_file(key), "short");  // never replaced behind the user's back
}

// The answer is the raw sealed bytes. The string is built from a range, not from a C string, so
// zero bytes in them don't cut it short.
const test::ChildRoleEntry sealer{"secret-box-seal", [](const nlohmann::json& a) {
                                    auto sealed = seal_secret(a.at("key").get<std::string>(),
                                                              "secret " + std::to_string(a.at("i").get<int>()), "ad");
                                    if (!sealed) return "error " + sealed.error();
                                    return std::string(sealed->begin(), sealed->end());
                                  }};

TEST(SecretBox, ProcessesRacingToMakeTheKeyAgreeOnOne) {
  // Each round takes a fresh folder, so the key is missing again when the children start. Had two
  // children gone on with different keys, the one file left could not open both results.
  for (int round = 0; round < 5; ++round) {
    test::TempDir dir;
    auto key = dir / "token.key";
    std::vector<std::unique_ptr<test::ChildProcess>> children;
    // The children are all started before the first wait; waiting inside this loop would run them
    // one after another, with no race to test.
    for (int i = 0; i < 4; ++i) {
      children.push_back(
          std::make_unique<test::ChildProcess>("secret-box-seal", nlohmann::json{{"key", key.string()}, {"i", i}}));
    }
    for (auto& child : children) {
      auto out = child->wait();
      ASSERT_FALSE(out.starts_with("error")) << out;
      auto back = open_secret(key, std::vector<std::uint8_t>(out.begin(), out.end()), "ad");
      EXPECT_TRUE(back) << back.error();
    }
  }
}

// Writes two lower-case digits a byte: {10, 255} gives "0aff". Sealed bytes need this to travel as
// a JSON argument, because dumping a string that isn't valid UTF-8 throws.
std::string hex_of(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Reverses hex_of: "0aff" gives 10, then 255. A last digit without a partner is ignored.
std::vector<std::uint8_t> bytes_of(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Has to match the name that sealing and opening use for this key path, or the lookups below find
// nothing.
std::string keyring_item(const std::filesystem::path& key) { return "token-key:" + key.string(); }

TEST(SecretBox, WithoutASecretServiceTheKeyFileServes) {
  test::TempDir dir;
  auto key = dir / "token.key";
  test::ScopedEnv keyring("VARNHOLT_KEYRING", std::nullopt);
  {
    // No session bus named: the keyring is not even asked.
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // The test folder holds no bus socket, so the runtime folder can't lead to a bus either.
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    EXPECT_FALSE(keyring_wanted());
  }
  // A bus that nobody answers on (a desktop session that has ended, a machine without one).
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  ASSERT_TRUE(keyring_wanted());
  // An empty outer result means the lookup itself failed; a keyring that answers but lacks the
  // item gives a value holding nullopt.
  EXPECT_FALSE(keyring_lookup(keyring_item(key)).has_value());
  auto sealed = seal_secret(key, "token", "ad");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_TRUE(std::filesystem::exists(key));
  EXPECT_EQ(open_secret(key, *sealed, "ad"), "token");
}

const test::ChildRoleEntry keyring_opener{"secret-box-open-keyring", [](const nlohmann::json& a) {
                                            // Cleared in the child itself, so the role doesn't
                                            // depend on the setting it was started with.
                                            env_unset("VARNHOLT_KEYRING");
                                            auto plain = open_secret(a.at("key").get<std::string>(),
                                                                     bytes_of(a.at("sealed").get<std::string>()), "ad");
                                            return plain ? *plain : "error " + plain.error();
                                          }};

// The half of the keyring test that runs inside its private session (below).
TEST(SecretBoxKeyringSession, AKeyFileMovesIntoTheKeyringOnceAndNewKeysGoStraightThere) {
  // Set by the command line of ARealKeyringInAPrivateSessionTakesTheKey. In a normal run the test
  // stops here, before it can touch the user's own keyring.
  if (!env_get("KESTRIN_KEYRING_SESSION")) GTEST_SKIP() << "runs inside the private keyring session";
  test::TempDir dir;
  const auto key = dir / "cfg" / "token.key";
  // A token protected before the keyring was used: its key is a file.
  auto sealed = seal_secret(key, "refresh-token", "ad");
  ASSERT_TRUE(sealed) << sealed.error();
  ASSERT_TRUE(std::filesystem::exists(key));

  // The first seal has to come before this line: with the keyring already in use its key would not
  // have become a file, and there would be nothing to move.
  test::ScopedEnv keyring("VARNHOLT_KEYRING", std::nullopt);
  ASSERT_TRUE(keyring_wanted());
  EXPECT_EQ(open_secret(key, *sealed, "ad"), "refresh-token");
  // Moved: the keyring holds the key and the file is gone.
  EXPECT_FALSE(std::filesystem::exists(key));
  auto item = keyring_lookup(keyring_item(key));
  ASSERT_TRUE(item.has_value()) << item.error();
  ASSERT_TRUE(item->has_value());
  // 64 characters for a key of 32 bytes, two for each byte.
  EXPECT_EQ((*item)->size(), 64u);
  auto again = seal_secret(key, "access-token", "ad");
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(std::filesystem::exists(key));
  // Another process finds the key in the keyring.
  EXPECT_EQ(test::run_in_child("secret-box-open-keyring", {{"key", key.string()}, {"sealed", hex_of(*again)}}),
            "access-token");
  {
    // Without the keyring nothing is left to read the tokens with: the key really left the file.
    test::ScopedEnv off("VARNHOLT_KEYRING", "off");
    EXPECT_FALSE(open_secret(key, *sealed, "ad").has_value());
  }
  // A key made while the keyring runs goes straight there.
  const auto fresh = dir / "fresh" / "token.key";
  auto first = seal_secret(fresh, "x", "ad");
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(open_secret(fresh, *first, "ad"), "x");
  // value_or folds a failed lookup into "no item", so one check covers both levels of the result.
  EXPECT_TRUE(keyring_lookup(keyring_item(fresh)).value_or(std::nullopt).has_value());
  EXPECT_TRUE(keyring_clear(keyring_item(key)).has_value());
  EXPECT_TRUE(keyring_clear(keyring_item(fresh)).has_value());
}

// Looks in three fixed folders, not along PATH; a program kept elsewhere counts as not installed
// and its test is skipped.
bool installed(const char* program) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    if (::access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

TEST(SecretBoxKeyring, ARealKeyringInAPrivateSessionTakesTheKey) {
  if (!installed("dbus-run-session") || !installed("gnome-keyring-daemon")) {
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed: the key file alone is tested";
  }
  // The session's own home, runtime folder and keyring files, so the user's are never touched.
  test::TempDir dir;
  std::filesystem::create_directories(dir / "runtime");
  // Owner-only access (0700), which the XDG rules ask of a runtime folder.
  std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
  // Resolved here because /proc/self/exe names whichever process reads it; inside the session's
  // shell it would be the shell.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string d = dir.path().string();
  // The argument after the sh -c script becomes its $0, here the path of this test program. exec
  // then puts the test in the shell's place, so its exit code is the one that comes back through
  // dbus-run-session.
  const std::string command =
      "env -u DBUS_SESSION_BUS_ADDRESS HOME='" + d + "' XDG_RUNTIME_DIR='" + d + "/runtime' XDG_DATA_HOME='" + d +
      "/data' XDG_CONFIG_HOME='" + d +
      "/config' KESTRIN_KEYRING_SESSION=1 dbus-run-session -- sh -c 'printf test-password | gnome-keyring-daemon "
      "--unlock --components=secrets --daemonize >/dev/null && exec \"$0\" "
      "--gtest_filter=SecretBoxKeyringSession.*' '" +
      self + "' >'" + d + "/session.log' 2>&1 </dev/null";
  const int rc = std::system(command.c_str());
  const std::string log = test::read_file(dir / "session.log");
  EXPECT_EQ(rc, 0) << log;
  // Holds while the SecretBoxKeyringSession suite has one test; a second one would make gtest
  // print "2 tests." and fail this line.
  EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
  // A skipped test also ends with exit code 0, so the code alone doesn't show that the session
  // test ran.
  EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
}

TEST(SecretBox, KeyPathFollowsTheHomeOverride) {
  test::TempDir dir;
  {
    test::ScopedEnv home("VARNHOLT_HOME", dir.path().string());
    EXPECT_EQ(token_key_path(), dir.path() / "token.key");
  }
  // Without the override XDG_CONFIG_HOME decides, and the path gains a "Varnholt" folder that the
  // override doesn't add.
  test::ScopedEnv no_home("VARNHOLT_HOME", std::nullopt);
  test::ScopedEnv xdg("XDG_CONFIG_HOME", "/x/cfg");
  EXPECT_EQ(token_key_path(), std::filesystem::path("/x/cfg/Varnholt/token.key"));
  // A relative XDG_CONFIG_HOME is passed over, as the XDG rules ask, and HOME with ".config" takes
  // its place.
  test::ScopedEnv rel("XDG_CONFIG_HOME", "relative");
  test::ScopedEnv user_home("HOME", "/home/u");
  EXPECT_EQ(token_key_path(), std::filesystem::path("/home/u/.config/Varnholt/token.key"));
}

}  // namespace
}  // namespace kestrin::platform
