#include "app/pi/pi_templates.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "platform/file_fault.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

namespace fs = std::filesystem;

class PiTemplatesTest : public ::testing::Test {
 protected:
  test::TempDir tmp{"pi-templates"};
  fs::path docs = tmp / "pfx/drive_c/users/steamuser/Documents";
  fs::path folder = docs / "EVE/PlanetaryInteractionTemplates";
  test::ScopedEnv prefix{"VARNHOLT_WINE_PREFIX", (tmp / "pfx").string()};
  test::ScopedEnv home{"HOME", (tmp / "home").string()};
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", std::nullopt};

  void SetUp() override {
    fs::create_directories(tmp / "pfx/drive_c/users/Public/Documents");
    fs::create_directories(docs);
  }
};

TEST_F(PiTemplatesTest, FolderInThePrefixElseTheXdgDocuments) {
  EXPECT_EQ(pi_templates_dir(), folder);
  fs::remove_all(tmp / "pfx");
  EXPECT_EQ(pi_templates_dir(), tmp / "home/Documents/EVE/PlanetaryInteractionTemplates");
  test::write_file(tmp / "home/.config/user-dirs.dirs", "# dirs\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  EXPECT_EQ(pi_templates_dir(), tmp / "home/Papers/EVE/PlanetaryInteractionTemplates");
}

TEST_F(PiTemplatesTest, WritesOnlyMissingFilesAndNeverOverwrites) {
  fs::create_directories(folder);
  test::write_file(folder / "B.json", "mine");
  auto written = write_colony_templates({{"A", "{\"a\": 1}"}, {"B", "new"}, {"C", "{}"}});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(test::read_file(folder / "A.json"), "{\"a\": 1}");
  EXPECT_EQ(test::read_file(folder / "B.json"), "mine");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.json", "B.json", "C.json"}));  // no temporary file left
  EXPECT_TRUE(template_file_exists("A"));
  EXPECT_FALSE(template_file_exists("D"));

  // A name that is not one plain file name is refused, and nothing counts as written.
  auto bad = write_colony_templates({{"0 ok", "{}"}, {"../escape", "{}"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("not a plain file name"), std::string::npos) << bad.error();
  EXPECT_FALSE(fs::exists(docs / "EVE/escape.json"));
  EXPECT_FALSE(template_file_exists("../escape"));

  EXPECT_TRUE(write_colony_templates({})->empty());
}

TEST_F(PiTemplatesTest, FolderErrorsAndTheTemplateLine) {
  fs::remove_all(tmp / "pfx");
  test::ScopedEnv no_home{"HOME", std::nullopt};
  EXPECT_EQ(write_colony_templates({{"A", "{}"}}).error(), NO_DOCUMENTS_FOLDER);
  EXPECT_FALSE(template_file_exists("A"));

  test::ScopedEnv home_file{"HOME", (tmp / "file").string()};
  test::write_file(tmp / "file", "x");  // Documents can't be made under a file
  auto blocked = write_colony_templates({{"A", "{}"}});
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with((tmp / "file/Documents/EVE/PlanetaryInteractionTemplates").string() + ": "))
      << blocked.error();

  EXPECT_EQ(template_line("Jita Barren - Coolant (CC5)", {"Ann", "B&o"}, "6+5"),
            "Ann, B&amp;o <span class=\"muted\">→ Jita Barren - Coolant (CC5) <span class=\"warn\" title=\"not in " +
                (tmp / "file/Documents/EVE/PlanetaryInteractionTemplates").string() +
                "\">(file missing)</span> · heads: 6+5</span>");
}

// A fault at every open, write, sync and link of the writes (disk full, I/O error, file too
// large, quota): a file already there keeps its content, each new file is there whole or not at
// all, no temporary file is left, and the error names the file and the cause.
TEST_F(PiTemplatesTest, FileWriteFaultsLeaveWholeFilesAndNameTheCause) {
  using platform::FileOp;
  const std::map<std::string, std::string> templates{
      {"A", std::string(3000, 'a')}, {"B", "new"}, {"C", "{\"c\": [1, 2, 3]}"}};
  for (FileOp op : {FileOp::open, FileOp::write, FileOp::sync, FileOp::rename}) {
    for (int err : {ENOSPC, EIO, EFBIG, EDQUOT}) {
      int n = 1;
      for (; n < 20; ++n) {
        SCOPED_TRACE(::testing::Message()
                     << "call " << n << " of kind " << static_cast<int>(op) << " fails with " << std::strerror(err));
        fs::remove_all(folder);
        fs::create_directories(folder);
        test::write_file(folder / "B.json", "mine");
        std::expected<std::vector<std::string>, std::string> written;
        bool fired = false;
        {
          platform::FileFaultScope fault(op, n, err);
          written = write_colony_templates(templates);
          fired = fault.fired();
        }
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        EXPECT_EQ(test::read_file(folder / "B.json"), "mine");
        for (const auto& name : names) {
          ASSERT_TRUE(name == "A.json" || name == "B.json" || name == "C.json") << "left behind: " << name;
          EXPECT_EQ(test::read_file(folder / name), name == "B.json" ? "mine" : templates.at(name.substr(0, 1)));
        }
        if (!fired) {
          ASSERT_TRUE(written) << written.error();
          EXPECT_EQ(*written, (std::vector<std::string>{"A", "C"}));
          break;
        }
        ASSERT_FALSE(written) << "a failed write was reported as a success";
        EXPECT_TRUE(written.error().starts_with(folder.string() + "/")) << written.error();
        EXPECT_TRUE(written.error().ends_with(std::string(".json: ") + std::strerror(err))) << written.error();
      }
      // Each kind of call is made once a new file: A's and C's.
      EXPECT_EQ(n, 3);
    }
  }
}

}  // namespace
}  // namespace kestrin::app
