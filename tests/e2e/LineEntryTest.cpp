// Typing into the adding form: the edited line, clock times asked again in
// place, and the break in the middle of an entry.
#include <signal.h>

#include "AddForm.h"
#include "Harness.h"
#include "Screens.h"

namespace E2e {
namespace {

// Drives the adding form through a pseudo-user's keystrokes and checks both what the screen shows
// and what the base ends up holding. A test opens the form in its own session, types keys, and
// waits for an exact row or cursor position before sending keys whose effect depends on it. The
// entry tests then finish the seven fields, answer "n" and wait for the pause, and only after that
// read the records back. The last test breaks off in mid-field instead and compares the base byte
// for byte.
const std::string Backspace = "\x7f";  // the terminal's erase key
const std::string Esc = "\x1b";
const std::string CtrlD = "\x04";
const std::string CtrlF = "\x06";
const std::string CtrlS = "\x13";

// The flight time is the fourth field, so it sits three rows below the first and its prompt is
// FormPrompts[3].
constexpr int TimeRow = FirstFieldRow + 3;

// The form with the number, destination and distance typed; the flight time waits.
const TypedPlane Before{"1", "X", "1", "", "", "", ""};
// A failed ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
// to stop as well.
void StartAtTime(Session& session) {
  ASSERT_NO_FATAL_FAILURE(StartAdding(session, ""));
  Type(session, "1\rX\r1\r");
  std::vector<std::string> rows = FormRows(Before, 3);
  // With nothing typed after it the prompt ends its row, so it is compared trimmed; rows with
  // typed text use the prompt whole.
  rows.push_back(Trimmed(FormPrompts[3]));
  ASSERT_TRUE(WaitForScreen(session, rows, {EntryColumn, TimeRow}));
}

// The form rows with the flight time row as given.
std::vector<std::string> WithTimeRow(const std::string& timeRow) {
  std::vector<std::string> rows = FormRows(Before, 3);
  rows.push_back(timeRow);
  return rows;
}

TEST(TimeEntry, RejectedLinesAreAskedAgainAtTheFieldStartWithNothingPrinted) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartAtTime(session));
  // A blank is refused before the colon ("9 :5") but accepted before a number, as " 9: 5" in the
  // next test shows.
  const char* rejected[] = {"7", "", ":30", "12:", "12:3x", "9 :5", "12::3", "123456"};
  for (const std::string attempt : rejected) {
    SCOPED_TRACE('"' + attempt + '"');
    if (!attempt.empty()) {
      // The first character stands alone at column 18: the last attempt was
      // wiped and the cursor put back on the same row.
      Type(session, attempt.substr(0, 1));
      ASSERT_TRUE(WaitForScreen(session, WithTimeRow(FormPrompts[3] + attempt[0]),
                                {EntryColumn + 1, TimeRow}));
    }
    // The first character has already been sent, so only the rest follows. An empty attempt must
    // start at 0, since substr(1) on an empty string throws. Its rejection shows when the next
    // attempt's first character lands at the field start.
    Type(session, attempt.substr(attempt.empty() ? 0 : 1) + "\r");
  }
  // Only 10 columns are wiped: the 11th character on stays in sight.
  Type(session, "1234567890abcd\r");
  ASSERT_TRUE(WaitForScreen(session, WithTimeRow(FormPrompts[3] + std::string(10, ' ') + "abcd"),
                            {EntryColumn, TimeRow}));
  // The three new characters overwrite wiped columns, so seven blanks remain before the leftover
  // "abcd", which must not become part of the value.
  Type(session, "9:5\r");
  std::vector<std::string> rows =
      WithTimeRow(FormPrompts[3] + "9:5" + std::string(7, ' ') + "abcd");
  rows.push_back(Trimmed(FormPrompts[4]));
  ASSERT_TRUE(WaitForScreen(session, rows, {EntryColumn, TimeRow + 1}));

  Type(session, "0:0\r1\r1\rn");
  ASSERT_TRUE(WaitForRow(session, 10, PauseText));
  const std::vector<Storage::PlaneRecord> records = RecordsIn(session);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Stored(records[0].Time), "9:5") << "the accepted attempt's value";
}

// Each number is cut to its low byte, then 60 minutes are carried once and 24 hours taken off
// once. "99:99" gives 39 minutes and 100 hours, then 76:39; "300:5" gives 44 hours, then 20:5;
// "-1:0" gives 255 hours, then 231:0. Characters past the fifth do not count, so "12:345" is
// stored as 12:34.
TEST(TimeEntry, AcceptedLinesStoreTheLowBytesNormalizedOnce) {
  const struct {
    const char* Typed;
    const char* Time;  // hours:minutes as stored
  } cases[] = {
      {"9:5", "9:5"},      {"0:0", "0:0"},       {"25:70", "2:10"},  {"23:60", "0:0"},
      {"99:99", "76:39"},  {"300:5", "20:5"},    {"1:300", "1:44"},  {"-1:0", "231:0"},
      {" 9: 5", "9:5"},    {"$C:30", "12:30"},   {"12:345", "12:34"}, {"12:30:45", "12:30"},
  };
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartAdding(session, ""));
  std::string keys;
  // The "y" after each plane opens the form for the next case, so one session adds a record per
  // case, in table order.
  for (const auto& c : cases) keys += Keys({"1", "X", "1", c.Typed, "0:0", "1", "1"}) + "y";
  // The last answer becomes "n", which ends the adding and brings up the pause awaited below.
  keys.back() = 'n';
  Type(session, keys);
  ASSERT_TRUE(WaitForRow(session, 10, PauseText));
  const std::vector<Storage::PlaneRecord> records = RecordsIn(session);
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(testing::Message() << '"' << cases[i].Typed << '"');
    EXPECT_EQ(Stored(records[i].Time), cases[i].Time);
  }
}

TEST(LineEditing, BackspaceAndEscEraseOnTheScreenAndInTheLine) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartAdding(session, ""));
  Type(session, "1\r");
  const TypedPlane plane{"1", "", "", "", "", "", ""};
  // Rows for the number already entered and the destination in progress, trimmed so that an empty
  // entry would match too.
  auto destinationRows = [&](const std::string& typed) {
    std::vector<std::string> rows = FormRows(plane, 1);
    rows.push_back(Trimmed(FormPrompts[1] + typed));
    return rows;
  };
  Type(session, "Parus");
  ASSERT_TRUE(WaitForScreen(session, destinationRows("Parus"), {EntryColumn + 5, 4}));
  Type(session, Backspace + Backspace);
  ASSERT_TRUE(WaitForScreen(session, destinationRows("Par"), {EntryColumn + 3, 4}));
  // Ctrl-S erases one character as Backspace does: "ParisX" becomes "Paris".
  Type(session, "isX" + CtrlS);
  ASSERT_TRUE(WaitForScreen(session, destinationRows("Paris"), {EntryColumn + 5, 4}));
  Type(session, "\r");

  // Esc waits for the rest of a key sequence; nothing may follow it at once.
  Type(session, "999");
  ASSERT_TRUE(WaitForRow(session, 5, Trimmed(FormPrompts[2] + "999")));
  Type(session, Esc);
  // The cursor back at the field start shows that Esc has been handled, so the digits typed next
  // cannot be read as part of a key sequence.
  ASSERT_TRUE(WaitForCursor(session, {EntryColumn, 5}));
  EXPECT_TRUE(RowsAre(session, 5, {Trimmed(FormPrompts[2])}));
  Type(session, "420\r1:0\r1:0\r1\r1\rn");
  ASSERT_TRUE(WaitForRow(session, 10, PauseText));
  EXPECT_TRUE(RowsAre(session, 4, {FormPrompts[1] + "Paris", FormPrompts[2] + "420"}));
  const std::vector<Storage::PlaneRecord> records = RecordsIn(session);
  ASSERT_EQ(records.size(), 1u);
  // The stored values show that the erased characters left the line itself and not just the
  // screen.
  EXPECT_EQ(records[0].Destination.View(), "Paris");
  EXPECT_EQ(records[0].Distance, 420);
}

TEST(LineEditing, A126CharacterLineTakesNoMoreAndBackspaceThenDeletesThe126th) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartAdding(session, ""));
  // Blanks before a number are skipped, so the digits end the longest line:
  // 63 characters fill row 3 from column 18, the other 63 start row 4.
  Type(session, std::string(121, ' ') + "12345");
  ASSERT_TRUE(WaitForScreen(session, {FormTitle, "", "Number:", std::string(58, ' ') + "12345"},
                            {64, 4}));
  // The line is full at 121 + 5 = 126 characters, so these three digits are dropped without a
  // trace.
  Type(session, "678");
  EXPECT_TRUE(ScreenStays(session));
  // This removes the "5", the 126th character, and not one of the dropped digits; the "9" typed
  // next takes its place, giving 12349.
  Type(session, Backspace);
  ASSERT_TRUE(WaitForScreen(session, {FormTitle, "", "Number:", std::string(58, ' ') + "1234"},
                            {63, 4}));
  Type(session, "9\r");
  ASSERT_TRUE(WaitForScreen(session,
                            {FormTitle, "", "Number:", std::string(58, ' ') + "12349",
                             Trimmed(FormPrompts[1])},
                            {EntryColumn, 5}));
  // The form goes on one row lower.
  Type(session, "X\r1\r1:0\r1:0\r1\r1\rn");
  // The pause is on row 11, not 10, because the number took up two rows.
  ASSERT_TRUE(WaitForRow(session, 11, PauseText));
  EXPECT_TRUE(RowsAre(session, 12, {ContinueText}));
  const std::vector<Storage::PlaneRecord> records = RecordsIn(session);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Number, 12349);
}

TEST(LineEditing, CtrlDAndCtrlFBringBackThePreviousLineAndDeletedCharacters) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartAdding(session, ""));
  Type(session, "1\rAmsterdam" + Backspace + Backspace + Backspace + Backspace + Backspace);
  ASSERT_TRUE(WaitForRow(session, 4, FormPrompts[1] + "Amst"));
  // Ctrl-D brings back one character, the "e"; Ctrl-F below brings back the remaining "rdam".
  Type(session, CtrlD);
  ASSERT_TRUE(WaitForRow(session, 4, FormPrompts[1] + "Amste"));
  Type(session, CtrlF);
  ASSERT_TRUE(WaitForRow(session, 4, FormPrompts[1] + "Amsterdam"));
  // The typed "0" replaces the first character of the previous line "12:30", and Ctrl-F adds the
  // rest from the second on, making "02:30".
  Type(session, "\r1850\r12:30\r0" + CtrlF);
  // The rest of the flight time's line after its first character.
  ASSERT_TRUE(WaitForScreen(session,
                            FormRows({"1", "Amsterdam", "1850", "12:30", "02:30", "", ""}, 5),
                            {EntryColumn + 5, 7}));
  // The price "250" is now the previous line, so two Ctrl-D presses in the seat field give "25".
  Type(session, "\r250\r" + CtrlD + CtrlD);
  ASSERT_TRUE(WaitForRow(session, 9, FormPrompts[6] + "25"));
  Type(session, "\rn");
  ASSERT_TRUE(WaitForRow(session, 10, PauseText));
  const std::vector<Storage::PlaneRecord> records = RecordsIn(session);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Destination.View(), "Amsterdam");
  EXPECT_EQ(Stored(records[0].Departure), "2:30");
  EXPECT_EQ(records[0].Seat, 25);
}

TEST(LineEntryBreak, WritesCaretCAfterTheTypedCharactersAndLeavesTheBaseAlone) {
  const std::string base = BaseBytes(
      {Plane(101, "Berlin", 1850, Clock(2, 30), Clock(23, 45), Clock(2, 15), 250, 120)});
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartAdding(session, base));
  Type(session, "1\rX\r1\r12:");
  // The signal must wait until the three characters are on the screen, or "^C" could appear before
  // them.
  ASSERT_TRUE(WaitForCursor(session, {EntryColumn + 3, TimeRow}));
  SendSignal(session, SIGINT);
  EXPECT_TRUE(WaitForRow(session, TimeRow, FormPrompts[3] + "12:^C"));
  EXPECT_EQ(WaitForExit(session), Exited(255));
  EXPECT_TRUE(WaitForCursor(session, {1, TimeRow + 1}));
  EXPECT_FALSE(ScreenContains(session, "Runtime error")) << ScreenText(session);
  EXPECT_TRUE(TerminalModeRestored(session));
  // Three finished fields and a half-typed time must add nothing to the base.
  EXPECT_EQ(ReadFile(PathIn(session, "vorla.dat")), base);
}

}  // namespace
}  // namespace E2e
