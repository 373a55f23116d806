// File writes that fail: the character file and the .env file under a fault at every open,
// write, sync and rename of a save (disk full, I/O error, file too large, quota), under a
// small file size limit and in a full folder. The file holds the old content or the new one
// whole, no temporary file is left behind, and the error names the cause.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/store.hpp"
#include "platform/file_fault.hpp"
#include "support/file_limits.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

namespace fs = std::filesystem;
using platform::FileFaultScope;
using platform::FileOp;

const std::vector<int> ERRNOS{ENOSPC, EIO, EFBIG, EDQUOT};
const std::vector<FileOp> FILE_OPS{FileOp::open, FileOp::write, FileOp::sync, FileOp::rename};

const char* op_name(FileOp op) {
  switch (op) {
    case FileOp::open: return "open";
    case FileOp::write: return "write";
    case FileOp::sync: return "sync";
    case FileOp::rename: return "rename";
  }
  return "?";
}

std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos) out.push_back(name);
  }
  return out;
}

// Runs `save` with the Nth call of each kind failing with each errno value, N = 1, 2, ... until
// a run no longer reaches the fault; `check(ok)` looks at the file after each run. Returns the
// faults delivered per kind.
template <class Save, class Check>
std::map<FileOp, int> walk(Save save, Check check) {
  std::map<FileOp, int> delivered;
  for (FileOp op : FILE_OPS) {
    for (int err : ERRNOS) {
      for (int n = 1; n < 100; ++n) {
        SCOPED_TRACE(fmt::format("{} #{} fails with {}", op_name(op), n, std::strerror(err)));
        std::expected<void, std::string> result;
        bool fired = false;
        {
          FileFaultScope fault(op, n, err);
          result = save();
          fired = fault.fired();
        }
        check(result.has_value());
        if (!fired) {
          EXPECT_TRUE(result.has_value()) << result.error();
          break;
        }
        ++delivered[op];
        EXPECT_FALSE(result.has_value()) << "a failed " << op_name(op) << " was reported as a success";
        if (!result) {
          EXPECT_NE(result.error().find(std::strerror(err)), std::string::npos) << result.error();
        }
      }
    }
  }
  return delivered;
}

// Alpha (account "first") and Beta ("alts") saved to the character file at the path.
void store_two(const fs::path& path) {
  auto store = load_character_store(path);
  ASSERT_TRUE(store);
  upsert_character(*store, test::pilot(1, "Alpha", {"publicData"}, "first"));
  upsert_character(*store, test::pilot(2, "Beta", {"publicData"}, "alts"));
  ASSERT_TRUE(save_characters(*store));
}

std::expected<void, std::string> save_account(const fs::path& path, const std::string& account) {
  auto store = load_character_store(path);
  if (!store) return std::unexpected(store.error().text());
  store->characters.at(1).account = account;
  auto saved = save_characters(*store);
  if (!saved) return std::unexpected(saved.error().text());
  return {};
}

// The stored account of pilot 1, with pilot 2 checked to be whole.
std::string stored_account(const fs::path& path) {
  auto records = read_character_file(path);
  EXPECT_TRUE(records) << (records ? "" : records.error().text());
  if (!records) return "<unreadable>";
  EXPECT_EQ(records->size(), 2u);
  EXPECT_EQ(records->at(2).refresh_token, "rt-2");
  EXPECT_EQ(records->at(2).account, "alts");
  return records->at(1).account;
}

class CharacterFileFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_path);
    ASSERT_NO_FATAL_FAILURE(store_two(path));
  }
  test::TempDir dir;
  fs::path dir_path = dir / "data";
  fs::path path = dir_path / "characters.json";
};

TEST_F(CharacterFileFaults, EveryStepOfASaveKeepsTheOldFileOrWritesTheNewWhole) {
  std::string last_saved = "first";
  int round = 0;
  std::string wanted;
  auto delivered = walk(
      [&] {
        wanted = fmt::format("round {}", ++round);
        return save_account(path, wanted);
      },
      [&](bool ok) {
        const std::string now = stored_account(path);
        if (ok) {
          EXPECT_EQ(now, wanted);
          last_saved = wanted;
        } else {
          EXPECT_EQ(now, last_saved);
        }
        EXPECT_TRUE(temp_files(dir_path).empty()) << temp_files(dir_path).front();
      });
  for (FileOp op : FILE_OPS) EXPECT_GE(delivered[op], static_cast<int>(ERRNOS.size())) << op_name(op);
}

TEST_F(CharacterFileFaults, ASaveOverTheFileSizeLimitFailsAndKeepsTheFile) {
  std::expected<void, std::string> result;
  {
    test::ScopedFileSizeLimit limit(64);
    result = save_account(path, std::string(200, 'x'));
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::string("character file: ") + std::strerror(EFBIG));
  EXPECT_EQ(stored_account(path), "first");
  EXPECT_TRUE(temp_files(dir_path).empty());
}

TEST(FullFolder, ACharacterSaveAndAnEnvSaveFailWithNoSpaceAndKeepTheirFiles) {
  test::SmallFileSystem small;
  if (!small.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path path = small.path() / "characters.json";
  const fs::path env = small.path() / ".env";
  ASSERT_NO_FATAL_FAILURE(store_two(path));
  ASSERT_TRUE(update_env_file(env, {{"EVE_CONTACT", "me@example.com"}}));
  small.fill();
  auto saved = save_account(path, std::string(8192, 'x'));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::string("character file: ") + std::strerror(ENOSPC));
  EXPECT_EQ(stored_account(path), "first");
  auto env_saved = update_env_file(env, {{"EVE_CONTACT", std::string(8192, 'y')}});
  ASSERT_FALSE(env_saved);
  EXPECT_NE(env_saved.error().find(env.string()), std::string::npos) << env_saved.error();
  EXPECT_EQ(read_file_text(env).value_or(""), "EVE_CONTACT=me@example.com\n");
  fs::remove(small.path() / "filler");
  EXPECT_TRUE(temp_files(small.path()).empty());
}

TEST(EnvFileFaults, EveryStepOfASaveKeepsTheOldFileOrWritesTheNewWhole) {
  test::TempDir dir;
  const fs::path env = dir / ".env";
  ASSERT_TRUE(update_env_file(env, {{"EVE_CLIENT_ID", "abc"}, {"EVE_CONTACT", "first"}}));
  std::string last_saved = "first";
  std::string wanted;
  int round = 0;
  auto delivered = walk(
      [&] {
        wanted = fmt::format("round{}", ++round);
        return update_env_file(env, {{"EVE_CONTACT", wanted}});
      },
      [&](bool ok) {
        const std::string now = read_file_text(env).value_or("<unreadable>");
        if (ok) last_saved = wanted;
        EXPECT_EQ(now, "EVE_CLIENT_ID=abc\nEVE_CONTACT=" + last_saved + "\n");
        EXPECT_TRUE(temp_files(dir.path()).empty());
      });
  // One open, one write, one rename per save (the stream has no separate sync).
  for (FileOp op : {FileOp::open, FileOp::write, FileOp::rename}) {
    EXPECT_EQ(delivered[op], static_cast<int>(ERRNOS.size())) << op_name(op);
  }
  EXPECT_EQ(delivered[FileOp::sync], 0);
}

TEST(EnvFileFaults, ASaveOverTheFileSizeLimitFailsAndKeepsTheFile) {
  test::TempDir dir;
  const fs::path env = dir / ".env";
  ASSERT_TRUE(update_env_file(env, {{"EVE_CONTACT", "first"}}));
  std::expected<void, std::string> result;
  {
    test::ScopedFileSizeLimit limit(16);
    result = update_env_file(env, {{"EVE_CONTACT", std::string(100, 'z')}});
  }
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find(env.string()), std::string::npos) << result.error();
  EXPECT_EQ(read_file_text(env).value_or(""), "EVE_CONTACT=first\n");
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

}  // namespace
}  // namespace kestrin::core
