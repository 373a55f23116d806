#include "platform/secret_box.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace kestrin::platform {
namespace {

TEST(SecretBox, SealsAndOpensOnlyWithTheSameKeyAndAssociatedData) {
  test::TempDir dir;
  auto key = dir / "cfg" / "token.key";
  auto sealed = seal_secret(key, "refresh-\xc3\xa9-token", "ad-one");
  ASSERT_TRUE(sealed) << sealed.error();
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
  EXPECT_NE(missing.error().find("(2)"), std::string::npos) << missing.error();
  EXPECT_FALSE(std::filesystem::exists(other));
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

  test::write_file(key, "short");
  EXPECT_FALSE(seal_secret(key, "x", ""));
  EXPECT_EQ(test::read_file(key), "short");  // never replaced behind the user's back
}

const test::ChildRoleEntry sealer{"secret-box-seal", [](const nlohmann::json& a) {
                                    auto sealed = seal_secret(a.at("key").get<std::string>(),
                                                              "secret " + std::to_string(a.at("i").get<int>()), "ad");
                                    if (!sealed) return "error " + sealed.error();
                                    return std::string(sealed->begin(), sealed->end());
                                  }};

TEST(SecretBox, ProcessesRacingToMakeTheKeyAgreeOnOne) {
  for (int round = 0; round < 5; ++round) {
    test::TempDir dir;
    auto key = dir / "token.key";
    std::vector<std::unique_ptr<test::ChildProcess>> children;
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

TEST(SecretBox, KeyPathFollowsTheHomeOverride) {
  test::TempDir dir;
  {
    test::ScopedEnv home("VARNHOLT_HOME", dir.path().string());
    EXPECT_EQ(token_key_path(), dir.path() / "token.key");
  }
  test::ScopedEnv no_home("VARNHOLT_HOME", std::nullopt);
  test::ScopedEnv xdg("XDG_CONFIG_HOME", "/x/cfg");
  EXPECT_EQ(token_key_path(), std::filesystem::path("/x/cfg/Varnholt/token.key"));
  test::ScopedEnv rel("XDG_CONFIG_HOME", "relative");
  test::ScopedEnv user_home("HOME", "/home/u");
  EXPECT_EQ(token_key_path(), std::filesystem::path("/home/u/.config/Varnholt/token.key"));
}

}  // namespace
}  // namespace kestrin::platform
