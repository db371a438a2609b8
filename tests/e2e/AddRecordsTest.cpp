// Menu choice 2: the form of one plane, the records it appends, the question
// after each, and the stop on a field that is not a number.
#include "AddForm.h"
#include "Harness.h"
#include "Screens.h"

namespace E2e {
namespace {

// The base's record before the appends. Its arrival, 2:15, is the time plus the departure past
// midnight: 2:30 + 23:45 = 26:15, less 24 hours.
const Storage::PlaneRecord Berlin =
    Plane(101, "Berlin", 1850, Clock(2, 30), Clock(23, 45), Clock(2, 15), 250, 120);

// Types one plane field by field, so that each prompt and cursor place is seen, then a second in
// one go. The base starts empty, so the record counts are those of the planes typed here.
TEST(AddRecords, FormRowByRowThenYesGivesAFreshFormAndNoPausesAboveTheQuestion) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartAdding(session, ""));
  const TypedPlane first{"101", "Berlin", "1850", "2:30", "23:45", "250", "120"};
  const std::vector<std::string> fields = Fields(first);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(FormPrompts[i]);
    const int row = FirstFieldRow + static_cast<int>(i);
    Type(session, fields[i]);
    // The entry is awaited before its Enter is sent, with the cursor right behind it: "101" leaves
    // it in column 18 + 3 = 21.
    ASSERT_TRUE(WaitForScreen(session, FormRows(first, i + 1),
                              {EntryColumn + static_cast<int>(fields[i].size()), row}));
    Type(session, "\r");
    // The seventh Enter brings the question and no further prompt; going on would read past the
    // end of FormPrompts.
    if (i + 1 == fields.size()) break;
    std::vector<std::string> rows = FormRows(first, i + 1);
    rows.push_back(Trimmed(FormPrompts[i + 1]));
    ASSERT_TRUE(WaitForScreen(session, rows, {EntryColumn, row + 1}));
  }
  // The question begins with a line end: row 10 stays empty.
  ASSERT_TRUE(WaitForScreen(session, QuestionRows(first), {17, 11}));
  EXPECT_EQ(RecordsIn(session).size(), 1u) << "written before the question";
  // A key that is no answer leaves the question standing.
  Type(session, "q");
  EXPECT_TRUE(ScreenStays(session));

  // Enter counts as yes, and the fresh form shows nothing of the first plane.
  Type(session, "\r");
  ASSERT_TRUE(WaitForScreen(session, {FormTitle, "", Trimmed(FormPrompts[0])},
                            {EntryColumn, FirstFieldRow}));
  const TypedPlane second{"7", "Oslo", "420", "1:10", "8:00", "99", "3"};
  Type(session, Keys(second));
  ASSERT_TRUE(WaitForScreen(session, QuestionRows(second), {17, 11}));
  Type(session, "n");
  EXPECT_TRUE(WaitForScreen(session, AfterNoRows(second), AfterNoCursor));
  Type(session, " ");
  EXPECT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
  // The "n" declines a further plane; the one just typed stays in the base.
  EXPECT_EQ(RecordsIn(session).size(), 2u);
}

TEST(AddRecords, ThreePlanesYesYesNoAppend105BytesAsTyped) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartAdding(session, BaseBytes({Berlin})));
  // Numbers keep their low 16 bits: 70000 - 65536 = 4464, 65536 becomes 0 and -5 becomes 65531. Of
  // the 25 letters the first 20 are stored.
  const TypedPlane wide{"70000", "ABCDEFGHIJKLMNOPQRSTUVWXY", "65536",
                        "1:10", "8:00", "70000", "-5"};
  // A number already in the base is taken without a word.
  const TypedPlane bare{"101", "", "0", "0:0", "0:0", "$FFFF", "0"};
  // After a 25-character destination nothing of it may follow a short one;
  // letters typed in UTF-8 are stored as code page bytes.
  const TypedPlane plain{"  42  ", "Москва", "420 17", "12:30", "6:05", "+99", "3"};
  // All keys go ahead of the prompts. Enter answers yes after the first plane and "y" after the
  // second; the third gets no answer here, so its question can be awaited.
  Type(session, Keys(wide) + "\r" + Keys(bare) + "y" + Keys(plain));
  ASSERT_TRUE(WaitForScreen(session, QuestionRows(plain), {17, 11}));
  Type(session, "n");
  ASSERT_TRUE(WaitForScreen(session, AfterNoRows(plain), AfterNoCursor));

  const std::string bytes = ReadFile(PathIn(session, "vorla.dat"));
  EXPECT_EQ(bytes.size(), Storage::RecordSize + 105);
  // The whole file is compared, so the old record must be untouched and no stray bytes may follow
  // a short destination. "$FFFF" is read as hexadecimal 65535, "420 17" as 420, and the six
  // Cyrillic letters take one byte each.
  EXPECT_EQ(bytes,
            BaseBytes({
                Berlin,
                Plane(4464, "ABCDEFGHIJKLMNOPQRST", 0, Clock(1, 10), Clock(8, 0), Clock(9, 10),
                      4464, 65531),
                Plane(101, "", 0, Clock(0, 0), Clock(0, 0), Clock(0, 0), 65535, 0),
                Plane(42, "\x8c\xae\xe1\xaa\xa2\xa0", 420, Clock(12, 30), Clock(6, 5), Clock(18, 35), 99, 3),
            }));
}

// Minutes carry into hours first, then 24 hours come off at most once: 23:30 + 23:45 is 46:75, so
// 47:15, so 23:15. Two times of day never sum to 48 hours, so once is enough.
TEST(AddRecords, ArrivalIsTheSumOfTheTwoTimesNormalizedOnce) {
  const struct {
    const char* Time;
    const char* Departure;
    const char* Arrive;  // hours:minutes as stored
    const char* Answer;
  } cases[] = {
      {"2:30", "23:45", "2:15", "\r"},
      {"0:59", "0:59", "1:58", "y"},
      {"12:00", "12:00", "0:0", "Y"},
      {"23:30", "23:45", "23:15", "\x1b"},  // Esc is no
  };
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartAdding(session, ""));
  // Declared outside the loop because the last plane typed is the one on the screen at the end.
  TypedPlane plane;
  for (const auto& c : cases) {
    plane = {"1", "X", "1", c.Time, c.Departure, "1", "1"};
    // The first three answers are forms of yes, each opening the form that the next case's keys
    // fill; only the last may be a no.
    Type(session, Keys(plane) + c.Answer);
  }
  ASSERT_TRUE(WaitForScreen(session, AfterNoRows(plane), AfterNoCursor));
  const std::vector<Storage::PlaneRecord> records = RecordsIn(session);
  // Must stop here on a mismatch, as the loop below indexes cases by record.
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(testing::Message() << cases[i].Time << " + " << cases[i].Departure);
    EXPECT_EQ(Stored(records[i].Arrive), cases[i].Arrive);
  }
}

TEST(AddRecords, EmptyLinesInANumberMoveTheFormDownAndTheQuestionScrollsAtTheBottom) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartAdding(session, ""));
  // Sixteen empty lines take the cursor from row 3 to row 19, where the number is typed; the other
  // six fields then fill rows 20 to 25.
  Type(session, std::string(16, '\r') + "1\rX\r1\r1:0\r1:0\r1\r1\r");
  // The seat on row 25 and the question's line end scrolled twice.
  std::vector<std::string> rows(16, "");
  // The two scrolls removed the title and the blank row under it, so the number's prompt is now on
  // top and its entry, typed on row 19, is on row 17.
  rows[0] = Trimmed(FormPrompts[0]);
  rows.push_back("1");
  const std::vector<std::string> fields = {"X", "1", "1:0", "1:0", "1", "1"};
  for (std::size_t i = 0; i < fields.size(); ++i) rows.push_back(FormPrompts[i + 1] + fields[i]);
  rows.push_back("");
  rows.push_back(ContinueText);
  ASSERT_TRUE(WaitForScreen(session, rows, {17, 25}));
  // The blanks wipe the question on the last row, and the line end after
  // them scrolls once more.
  Type(session, "n");
  // One more scroll drops the top row, leaves the wiped question as a blank row 24 and puts the
  // pause on row 25.
  rows.erase(rows.begin());
  rows.back() = "";
  rows.push_back(PauseText);
  EXPECT_TRUE(WaitForScreen(session, rows, {26, 25}));
  EXPECT_EQ(RecordsIn(session).size(), 1u);
}

struct BadField {
  const char* Name;
  std::size_t Field;  // index among the seven
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
// bytes.
void PrintTo(const BadField& field, std::ostream* out) { *out << field.Name; }

class AddRecordsStop : public testing::TestWithParam<BadField> {};

TEST_P(AddRecordsStop, NotANumberStopsWith106OnTheNextLineKeepingEarlierPlanes) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartAdding(session, ""));
  const TypedPlane kept{"5", "Rome", "1100", "2:05", "9:30", "180", "44"};
  Type(session, Keys(kept) + "y");
  TypedPlane lost{"6", "Nice", "900", "1:30", "7:00", "120", "12"};
  std::vector<std::string> fields = Fields(lost);
  fields[GetParam().Field] = "12a";
  std::string keys;
  // Typing ends with the bad field's Enter, since the program stops there and reads no later
  // field.
  for (std::size_t i = 0; i <= GetParam().Field; ++i) keys += fields[i] + "\r";
  Type(session, keys);

  // For the seat this is row 3 + 6 = 9, so the message is on row 10 and the cursor ends on row 11.
  const int row = FirstFieldRow + static_cast<int>(GetParam().Field);
  EXPECT_TRUE(WaitForRunTimeMessage(session, row + 1, 106));
  EXPECT_EQ(WaitForExit(session), Exited(106)) << ScreenText(session);
  EXPECT_TRUE(RowsAre(session, row, {Trimmed(FormPrompts[GetParam().Field] + "12a")}));
  EXPECT_TRUE(WaitForCursor(session, {1, row + 2}));
  EXPECT_TRUE(TerminalModeRestored(session));
  // Rome was written before its question was answered, so it survives the stop; nothing of Nice
  // reaches the file.
  EXPECT_EQ(ReadFile(PathIn(session, "vorla.dat")),
            BaseBytes({Plane(5, "Rome", 1100, Clock(2, 5), Clock(9, 30), Clock(11, 35), 180, 44)}));
}

// The first and the last field, so the stop is seen with no entry of the plane taken and with six
// taken.
INSTANTIATE_TEST_SUITE_P(Fields, AddRecordsStop,
                         testing::Values(BadField{"Number", 0}, BadField{"Seat", 6}),
                         [](const testing::TestParamInfo<BadField>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace E2e
