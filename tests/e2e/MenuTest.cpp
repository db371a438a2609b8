// The main menu: its screen, the keys it ignores, and every way out of it.
#include <signal.h>

#include "Harness.h"
#include "Screens.h"

namespace E2e {
namespace {

std::vector<std::string> With(std::vector<std::string> rows, const std::string& last) {
  rows.push_back(last);
  return rows;
}

TEST(Menu, ShowsTitleAndChoicesAndWaitsBelowThem) {
  Session session;
  ASSERT_TRUE(Start(session));
  EXPECT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
}

// A mistyped option would put the clerk on the wrong base without a sign:
// what the desk does not know is refused before the terminal is taken.
TEST(Menu, AnArgumentTheDeskDoesNotKnowIsRefusedBeforeAnyScreen) {
  const struct {
    std::vector<std::string> Arguments;
    const char* Said;
  } cases[] = {
      {{"--bsae", "postgresql:///x"}, "unknown argument \"--bsae\"; the desk knows --base BASE"},
      {{"vorla.dat"}, "unknown argument \"vorla.dat\""},
      {{"--base", "vorla.dat", "-v"}, "unknown argument \"-v\""},
      {{"--base", "a", "--base=b"}, "--base is given twice"},
      {{"\x1b[2J"}, "unknown argument \"\\x1b[2J\""},  // shown, not obeyed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.front());
    Session session;
    StartOptions options;
    options.Arguments = c.Arguments;
    ASSERT_TRUE(Start(session, options));
    EXPECT_EQ(WaitForExit(session), Exited(2));
    EXPECT_TRUE(ScreenContains(session, std::string("orvellan: ") + c.Said)) << ScreenText(session);
    EXPECT_FALSE(ScreenContains(session, "0. Exit"));
  }
}

TEST(Menu, HelpInEitherSpellingShowsTheUsageBeforeAnyScreen) {
  for (const char* asked : {"--help", "-h"}) {
    SCOPED_TRACE(asked);
    Session session;
    StartOptions options;
    options.Arguments = {asked};
    ASSERT_TRUE(Start(session, options));
    EXPECT_EQ(WaitForExit(session), Exited(0));
    EXPECT_TRUE(ScreenContains(session, "usage: orvellan [--base BASE]")) << ScreenText(session);
    EXPECT_FALSE(ScreenContains(session, "0. Exit"));
  }
}

TEST(Menu, KeysOutsideTheMenuChangeNothing) {
  Session session;
  ASSERT_TRUE(Start(session));
  ASSERT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
  const struct {
    const char* Name;
    const char* Bytes;
  } keys[] = {
      {"letter", "a"},           {"capital letter", "Z"},  {"Enter", "\r"},
      {"Space", " "},            {"digit 5", "5"},         {"digit 9", "9"},
      {"Ctrl-C", "\x03"},        {"Ctrl-Z", "\x1a"},       {"Up (scan code 72)", "\x1b[A"},
      {"F1 (scan code 59)", "\x1bOP"}, {"Cyrillic letter", "ж"},
  };
  // The desk takes keys in order, so one quiet wait after the last shows
  // that none of them did anything.
  for (const auto& key : keys) Type(session, key.Bytes);
  EXPECT_TRUE(ScreenStays(session));
  // Still waiting for a menu key, and none of the above was taken as one.
  Type(session, "0");
  EXPECT_TRUE(WaitForScreen(session, {"Good bye"}, {1, 2}));
  EXPECT_EQ(WaitForExit(session), Exited(0));
}

struct ExitKey {
  const char* Name;
  const char* Bytes;
};

void PrintTo(const ExitKey& key, std::ostream* out) { *out << key.Name; }

class MenuExit : public testing::TestWithParam<ExitKey> {};

TEST_P(MenuExit, SaysGoodByeOnAClearedScreenAndEndsWithStatus0) {
  Session session;
  ASSERT_TRUE(Start(session));
  ASSERT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
  Type(session, GetParam().Bytes);
  EXPECT_TRUE(WaitForScreen(session, {"Good bye"}, {1, 2}));
  EXPECT_EQ(WaitForExit(session), Exited(0));
  EXPECT_TRUE(WaitForScreen(session, {"Good bye"}, {1, 2}));  // nothing after it
  EXPECT_TRUE(TerminalModeRestored(session));
}

INSTANTIATE_TEST_SUITE_P(Keys, MenuExit,
                         testing::Values(ExitKey{"Zero", "0"}, ExitKey{"Esc", "\x1b"},
                                         // 0, then scan code 48, which is '0'
                                         ExitKey{"AltB", "\x1b" "b"}),
                         [](const testing::TestParamInfo<ExitKey>& info) {
                           return std::string(info.param.Name);
                         });

TEST(MenuBreak, WritesCaretCAtTheCursorAndEndsWithStatus255) {
  Session session;
  ASSERT_TRUE(Start(session));
  ASSERT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
  SendSignal(session, SIGINT);
  EXPECT_TRUE(WaitForScreen(session, With(MenuScreen(), "^C"), {1, 11}));
  EXPECT_EQ(WaitForExit(session), Exited(255));
  EXPECT_FALSE(ScreenContains(session, "Runtime error")) << ScreenText(session);
  EXPECT_TRUE(TerminalModeRestored(session));
}

TEST(MenuBreak, DuringThePauseAfterAnOperation) {
  Session session;
  WriteFile(PathIn(session, "vorla.dat"), "");
  ASSERT_TRUE(Start(session));
  ASSERT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
  Type(session, "1");
  // The empty listing writes one line end; the pause follows below it.
  ASSERT_TRUE(WaitForScreen(session, With(With(MenuScreen(), ""), PauseText), {26, 11}));
  SendSignal(session, SIGINT);
  EXPECT_TRUE(WaitForRow(session, 11, PauseText + "^C"));
  EXPECT_EQ(WaitForExit(session), Exited(255));
  EXPECT_TRUE(WaitForCursor(session, {1, 12}));
  EXPECT_FALSE(ScreenContains(session, "Runtime error")) << ScreenText(session);
}

class MenuSignal : public testing::TestWithParam<int> {};

TEST_P(MenuSignal, EndsLikeTheBreakWithStatus255) {
  Session session;
  ASSERT_TRUE(Start(session));
  ASSERT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
  SendSignal(session, GetParam());
  EXPECT_EQ(WaitForExit(session), Exited(255)) << ScreenText(session);
  EXPECT_FALSE(ScreenContains(session, "Runtime error")) << ScreenText(session);
  EXPECT_TRUE(TerminalModeRestored(session));
}

INSTANTIATE_TEST_SUITE_P(Signals, MenuSignal, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Term" : "Hangup");
                         });

// Signals that are no break still end the program as they would, but with the
// terminal put back first.
class MenuEndingSignal : public testing::TestWithParam<int> {};

TEST_P(MenuEndingSignal, DiesOfItWithTheTerminalRestored) {
  Session session;
  ASSERT_TRUE(Start(session));
  ASSERT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
  SendSignal(session, GetParam());
  EXPECT_EQ(WaitForExit(session), KilledBy(GetParam())) << ScreenText(session);
  EXPECT_TRUE(TerminalModeRestored(session));
}

INSTANTIATE_TEST_SUITE_P(Signals, MenuEndingSignal, testing::Values(SIGQUIT, SIGUSR1, SIGALRM),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
}  // namespace E2e
