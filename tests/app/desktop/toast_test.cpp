/*
 * Checks how a title and a text become one run of the notifier program: the text is XML-escaped,
 * the title is passed as it is, and a program that can't start is ignored. A recorder takes the
 * notifier's place through a process-wide setting, which the tests that change it give up at their
 * end, as the last test reads the default.
 */
#include "app/desktop/toast.hpp"

#include <gtest/gtest.h>

#include "platform/spawn.hpp"
#include "support/program_recorder.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

struct ScopedToastProgram {
  explicit ScopedToastProgram(std::string p) { set_toast_program(std::move(p)); }
  ~ScopedToastProgram() { set_toast_program(""); }
};

TEST(Toast, XmlEscape) {
  // The input counts as plain text, so an entity in it is escaped again: &amp; becomes &amp;amp;.
  // Characters outside ASCII stay as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"a & b", "a &amp; b"},
      {"<b>&amp;</b>", "&lt;b&gt;&amp;amp;&lt;/b&gt;"},
      {"it's \"x\"", "it&apos;s &quot;x&quot;"},
      {"", ""},
      {"Jita 4-4 · 12", "Jita 4-4 · 12"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(xml_escape(in), out) << in;
}

TEST(Toast, StartsTheProgramWithTitleAndEscapedText) {
  test::TempDir dir;
  test::ProgramRecorder rec(dir.path());
  ScopedToastProgram program(rec.program().string());

  show_toast("Trade <ticket> & co", "Copied 1,250 of Tritanium's");
  show_toast("-title", "");
  auto runs = rec.wait_for_runs(2);
  ASSERT_EQ(runs.size(), 2u);
  // The two programs run independently and may be recorded in either order. Sorting by title,
  // descending, puts "Trade" first, since 'T' (84) is above '-' (45).
  std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a[3] > b[3]; });
  EXPECT_EQ(runs[0], (std::vector<std::string>{"--app-name=Varnholt", "--hint=boolean:suppress-sound:true", "--",
                                               "Trade <ticket> & co", "Copied 1,250 of Tritanium&apos;s"}));
  // A title that looks like an option stays the title; an empty text is an empty body.
  EXPECT_EQ(runs[1], (std::vector<std::string>{"--app-name=Varnholt", "--hint=boolean:suppress-sound:true", "--",
                                               "-title", ""}));
}

TEST(Toast, MissingProgramIsIgnored) {
  ScopedToastProgram program("/nonexistent/notify-send");
  show_toast("t", "x");  // no throw, no wait
  // The same start made directly does report the failure and names the program; show_toast drops
  // that.
  auto r = platform::spawn_detached({"/nonexistent/notify-send"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("/nonexistent/notify-send"), std::string::npos);
  EXPECT_EQ(toast_argv("a", "b").front(), "/nonexistent/notify-send");
}

TEST(Toast, DefaultProgramIsNotifySend) { EXPECT_EQ(toast_program(), "notify-send"); }

}  // namespace
}  // namespace kestrin::app
