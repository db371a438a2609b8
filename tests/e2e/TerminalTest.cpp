// The desk and its terminal: sequences that are no keys, characters the code
// page lacks, a window that changes size, and being stopped and continued.
#include <signal.h>

#include "AddForm.h"
#include "Harness.h"
#include "Screens.h"

namespace E2e {
namespace {

// The adding form with the number typed; the destination waits.
void StartAtDestination(Session& session) {
  ASSERT_NO_FATAL_FAILURE(StartAdding(session, ""));
  Type(session, "1\r");
  ASSERT_TRUE(WaitForCursor(session, {EntryColumn, FirstFieldRow + 1}));
}

// The rest of the form after the destination, and the answer no.
const std::string RestOfPlane = "1\r1:0\r1:0\r1\r1\rn";

TEST(TypedSequences, ControlSequencesOfAnyLengthNeverReachTheLine) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartAtDestination(session));
  Type(session, "Ro");
  Type(session, "\x1b[" + std::string(100, '7') + "~");   // longer than any key
  Type(session, "\x1b[M !!");                              // an X10 mouse report
  Type(session, "\x1b]0;title\a");                         // OSC
  Type(session, "\x1bP1$r0m\x1b\\");                       // DCS
  Type(session, "\x1b_" + std::string(300, 'g') + "\x1b\\");  // a long APC
  Type(session, "me\r");
  ASSERT_TRUE(WaitForRow(session, 5, Trimmed(FormPrompts[2])));
  EXPECT_TRUE(RowsAre(session, 4, {FormPrompts[1] + "Rome"}));
  Type(session, RestOfPlane);
  ASSERT_TRUE(WaitForRow(session, 10, PauseText));
  const std::vector<Storage::PlaneRecord> records = RecordsIn(session);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Destination.View(), "Rome");
}

TEST(TypedCharacters, OneTheCodePageLacksRingsTheBellAndIsNotTaken) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartAtDestination(session));
  Type(session, "Z\xc3\xbcrich");
  ASSERT_TRUE(WaitForRow(session, 4, FormPrompts[1] + "Zrich"));
  EXPECT_EQ(session.Bells, 1);
  Type(session, "\xe2\x82\xac\xd0\x96\r");  // € refused, Ж taken
  ASSERT_TRUE(WaitForRow(session, 5, Trimmed(FormPrompts[2])));
  EXPECT_EQ(session.Bells, 2);
  Type(session, RestOfPlane);
  ASSERT_TRUE(WaitForRow(session, 10, PauseText));
  const std::vector<Storage::PlaneRecord> records = RecordsIn(session);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Destination.View(), "Zrich\x86");
}

TEST(TypedCharacters, OneTheCodePageLacksEndsAPauseButChoosesNothing) {
  Session session;
  WriteFile(PathIn(session, "vorla.dat"), "");
  ASSERT_NO_FATAL_FAILURE(ReachMenu(session));
  Type(session, "\xc3\xa9");
  EXPECT_TRUE(ScreenStays(session));
  Type(session, "3" "1\r");
  ASSERT_TRUE(WaitForText(session, PauseText));
  Type(session, "\xc3\xa9");
  EXPECT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
  EXPECT_EQ(session.Bells, 0);
}

TEST(WindowSize, ASmallWindowShowsANoticeAndTheScreenComesBackWhole) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartAtDestination(session));
  Type(session, "Paris\r");
  const TypedPlane plane{"1", "Paris", "420", "", "", "", ""};
  ASSERT_TRUE(WaitForCursor(session, {EntryColumn, FirstFieldRow + 2}));

  Resize(session, 60, 20);
  ASSERT_TRUE(WaitForScreen(session, {"the desk needs 80x24; this window is 60x20"}, {43, 1}));
  // Keys typed meanwhile are taken as ever, out of sight.
  Type(session, "420\r");
  EXPECT_TRUE(ScreenStays(session));
  Resize(session, 30, 10);
  ASSERT_TRUE(WaitForScreen(session, {"the desk needs 80x24; this win"}, {30, 1}));

  std::vector<std::string> rows = FormRows(plane, 3);
  rows.push_back(Trimmed(FormPrompts[3]));
  Resize(session, 80, 25);
  ASSERT_TRUE(WaitForScreen(session, rows, {EntryColumn, FirstFieldRow + 3}));
  // A larger window shows the same screen; what the terminal re-wrapped on
  // the way is drawn over.
  Resize(session, 50, 25);
  ASSERT_TRUE(WaitForRow(session, 1, "the desk needs 80x24; this window is 50x25"));
  Resize(session, 100, 30);
  ASSERT_TRUE(WaitForScreen(session, rows, {EntryColumn, FirstFieldRow + 3}));
  Type(session, "1:0\r1:0\r1\r1\rn");
  ASSERT_TRUE(WaitForRow(session, 10, PauseText));
  const std::vector<Storage::PlaneRecord> records = RecordsIn(session);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Distance, 420);
}

// The notice is the desk's, not the shell's: leaving hands over a clean
// window, the cursor at the start of a line.
TEST(WindowSize, LeavingFromASmallWindowLeavesTheTerminalClean) {
  Session session;
  ASSERT_TRUE(Start(session));
  ASSERT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
  Resize(session, 60, 20);
  ASSERT_TRUE(WaitForRow(session, 1, "the desk needs 80x24; this window is 60x20"));
  Type(session, "0");
  EXPECT_EQ(WaitForExit(session), Exited(0));
  EXPECT_TRUE(WaitForScreen(session, {}, {1, 1}));
  EXPECT_TRUE(TerminalModeRestored(session));
}

TEST(Suspend, TstpPutsTheTerminalBackAndStopsThenContinueTakesItAgain) {
  Session session;
  StartOptions options;
  options.AsJob = true;
  ASSERT_TRUE(Start(session, options));
  ASSERT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
  SignalForeground(session, SIGTSTP);
  ASSERT_TRUE(WaitForStopped(session));
  EXPECT_TRUE(TerminalModeRestored(session));

  DrawOver(session, "\x1b[H\x1b[2J$ fg");
  SignalForeground(session, SIGCONT);
  ASSERT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
  EXPECT_TRUE(TerminalModeRaw(session));
  Type(session, "0");
  EXPECT_TRUE(WaitForScreen(session, {"Good bye"}, {1, 2}));
  EXPECT_EQ(WaitForExit(session), Exited(0));
}

TEST(Suspend, AfterAStopAndACookedModeContinueTakesRawModeAndRedraws) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartAtDestination(session));
  Type(session, "Par");
  ASSERT_TRUE(WaitForCursor(session, {EntryColumn + 3, FirstFieldRow + 1}));
  SendSignal(session, SIGSTOP);
  ASSERT_TRUE(WaitForStopped(session));
  // What a shell leaves when it takes the terminal back.
  SetTerminalMode(session, session.InitialMode);
  DrawOver(session, "\x1b[H\x1b[2J$ kill -CONT");
  SendSignal(session, SIGCONT);
  const TypedPlane plane{"1", "Par", "", "", "", "", ""};
  ASSERT_TRUE(WaitForScreen(session, FormRows(plane, 2), {EntryColumn + 3, FirstFieldRow + 1}));
  EXPECT_TRUE(TerminalModeRaw(session));
  // Enter comes as CR again, and the line goes on where it was.
  Type(session, "is\r");
  ASSERT_TRUE(WaitForRow(session, 5, Trimmed(FormPrompts[2])));
  EXPECT_TRUE(RowsAre(session, 4, {FormPrompts[1] + "Paris"}));
}

}  // namespace
}  // namespace E2e
