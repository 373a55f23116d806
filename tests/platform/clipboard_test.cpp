/*
 * Runs set_clipboard_text against small shell scripts that play the copier, checking what reaches
 * them and what is returned. In the first two tests VARNHOLT_CLIPBOARD names the script; the last
 * one unsets it, so that PATH and the display variables decide what clipboard_command picks.
 */
#include "platform/clipboard.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "support/test_env.hpp"

namespace kestrin::platform {
namespace {

std::string make_copier(const test::TempDir& dir, const std::string& name, const std::string& body) {
  auto script = dir / name;
  test::write_file(script, "#!/bin/sh\n" + body);
  ::chmod(script.c_str(), 0755);
  return script.string();
}

TEST(Clipboard, TextArrivesByteForByteOnStandardInput) {
  test::TempDir dir;
  auto out = dir / "got.txt";
  // The copier also prints and reports its arguments: none may reach the text or a shell.
  auto copier = make_copier(dir, "copier.sh",
                            "echo \"args:$#\" >> '" + (dir / "args.txt").string() + "'\ncat > '" + out.string() +
                                "'\necho noise\n");
  test::ScopedEnv env("VARNHOLT_CLIPBOARD", copier);
  // Quotes, a variable, a command substitution and a line break would each come out changed if a
  // shell expanded them. The text has no final newline, so an added one would show too.
  const std::string text = "say \"hi\" $HOME; rm -rf x\nsecond line $(id)";
  ASSERT_TRUE(set_clipboard_text(text));
  EXPECT_EQ(test::read_file(out), text);
  // The script appends to this file, so a single line also shows that the copier ran once for the
  // first text.
  EXPECT_EQ(test::read_file(dir / "args.txt"), "args:0\n");
  // A larger text than a pipe holds at once.
  const std::string big(200000, 'x');
  // Linux pipes hold 64 KiB by default, so these 200000 bytes arrive whole only if writing goes on
  // while the copier reads.
  ASSERT_TRUE(set_clipboard_text(big));
  EXPECT_EQ(test::read_file(out), big);
}

TEST(Clipboard, FailingMissingOrHangingCopiersGiveFalse) {
  test::TempDir dir;
  const std::string failing = make_copier(dir, "fail.sh", "cat > /dev/null\nexit 1\n");
  // With exec the sleep takes over the script's process, so no shell is left waiting as its
  // parent.
  const std::string hanging = make_copier(dir, "hang.sh", "exec sleep 30\n");
  const std::string missing = (dir / "no-such-copier").string();
  struct Case {
    std::string program;
    bool ok;
  };
  const Case cases[] = {{failing, false}, {missing, false}, {hanging, false}};
  for (const auto& c : cases) {
    test::ScopedEnv env("VARNHOLT_CLIPBOARD", c.program);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(set_clipboard_text("42.00", std::chrono::milliseconds(300)), c.ok) << c.program;
    // The 3 s bound leaves a slow machine room above the 300 ms limit, yet is far below the 30 s
    // sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << c.program;
  }
}

TEST(Clipboard, NoCopierOrNoDisplayGivesFalse) {
  test::TempDir dir;
  make_copier(dir, "xclip", "while read -r line; do :; done\n");  // builtins only: PATH holds just this folder
  test::ScopedEnv copier("VARNHOLT_CLIPBOARD", std::nullopt);
  test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  test::ScopedEnv path("PATH", dir.path().string());
  {
    test::ScopedEnv display("DISPLAY", std::nullopt);
    EXPECT_TRUE(clipboard_command().empty());
    EXPECT_FALSE(set_clipboard_text("1.00"));
  }
  test::ScopedEnv display("DISPLAY", ":0");
  EXPECT_EQ(clipboard_command(), (std::vector<std::string>{"xclip", "-selection", "clipboard"}));
  EXPECT_TRUE(set_clipboard_text("1.00"));
  // This folder is never created, so xclip can't be found although DISPLAY is still set.
  test::ScopedEnv empty_path("PATH", (dir / "empty").string());
  EXPECT_TRUE(clipboard_command().empty());
}

}  // namespace
}  // namespace kestrin::platform
