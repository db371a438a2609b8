// Every screen in a window one row short (80x24, where most terminals
// open): each run beside a desk in a full 80x25 window given the same base
// and keys, the short window must show the full one's rows 1 to 24 or 2 to
// 25, with the cursor on the same screen position.
#include <string>
#include <vector>

#include "AddForm.h"
#include "Harness.h"
#include "Screens.h"

namespace E2e {
namespace {

constexpr int ShortRows = ScreenRows - 1;

// The short window shows the full one's rows from offset + 1 on, and the
// cursor where the full one has it.
bool ShowsWithOffset(const Session& shortWindow, const Session& full, int offset) {
  const CursorPosition seen = Cursor(shortWindow);
  const CursorPosition whole = Cursor(full);
  if (seen.Column != whole.Column || seen.Row + offset != whole.Row) return false;
  for (int row = 1; row <= ShortRows; ++row)
    if (Row(shortWindow, row) != Row(full, row + offset)) return false;
  return true;
}

bool SameView(const Session& shortWindow, const Session& full) {
  return ShowsWithOffset(shortWindow, full, 0) || ShowsWithOffset(shortWindow, full, 1);
}

testing::AssertionResult WaitForSameView(Session& shortWindow, Session& full) {
  const auto deadline = std::chrono::steady_clock::now() + DefaultTimeout;
  while (!SameView(shortWindow, full)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return testing::AssertionFailure() << "the short window lost part of the screen; short "
                                         << ScreenText(shortWindow) << "full "
                                         << ScreenText(full);
    TakeOutput(full, milliseconds(0));
    TakeOutput(shortWindow, milliseconds(20));
  }
  return testing::AssertionSuccess();
}

// The full window once the keys have been taken: text it shows and where
// its cursor is (column 0: anywhere).
struct Step {
  std::string Keys;
  std::string Shows;
  CursorPosition At;
};

struct Scenario {
  const char* Name;
  std::string Base;
  std::vector<Step> Steps;
  ExitStatus End = Exited(0);
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.Name; }

Storage::PlaneRecord Numbered(int number) {
  return Plane(static_cast<std::uint16_t>(number), "Paris", 500, Clock(1, 10), Clock(8, 0),
               Clock(9, 10), 100, 50);
}

std::string Planes(int count) {
  std::vector<Storage::PlaneRecord> records;
  for (int i = 0; i < count; ++i) records.push_back(Numbered(200 + i));
  return BaseBytes(records);
}

const std::string Menu = "0. Exit";

class ShortWindow : public testing::TestWithParam<Scenario> {};

TEST_P(ShortWindow, ShowsTheRowsAroundTheCursorAndLosesNothing) {
  const Scenario& scenario = GetParam();
  Session full;
  Session shortWindow;
  WriteFile(PathIn(full, "vorla.dat"), scenario.Base);
  WriteFile(PathIn(shortWindow, "vorla.dat"), scenario.Base);
  StartOptions options;
  ASSERT_TRUE(Start(full, options));
  options.Rows = ShortRows;
  ASSERT_TRUE(Start(shortWindow, options));
  for (const Step& step : scenario.Steps) {
    SCOPED_TRACE("after \"" + step.Keys + "\"");
    Type(full, step.Keys);
    Type(shortWindow, step.Keys);
    ASSERT_TRUE(WaitForText(full, step.Shows));
    if (step.At.Column != 0) {
      ASSERT_TRUE(WaitForCursor(full, step.At));
    }
    ASSERT_TRUE(WaitForSameView(shortWindow, full));
  }
  EXPECT_EQ(WaitForExit(full), scenario.End);
  EXPECT_EQ(WaitForExit(shortWindow), scenario.End);
  EXPECT_TRUE(SameView(shortWindow, full)) << ScreenText(shortWindow) << ScreenText(full);
}

const std::string Oslo = "7\rOslo\r900\r1:30\r8:15\r99\r60\r";

constexpr CursorPosition AtMenu{1, 10};
constexpr CursorPosition AtGoodBye{1, 2};
constexpr CursorPosition AtNumber{21, 11};

INSTANTIATE_TEST_SUITE_P(
    Screens, ShortWindow,
    testing::Values(
        Scenario{"MenuThenGoodBye", "", {{"", Menu, AtMenu}, {"0", "Good bye", AtGoodBye}}},
        // Three pages, the first two full: each pause on row 24.
        Scenario{"ListingPages",
                 Planes(40),
                 {{"", Menu, AtMenu},
                  {"1", "    200 |", {26, 24}},
                  {" ", "    218 |", {26, 24}},
                  {" ", "    236 |", {26, 10}},
                  {" ", Menu, AtMenu},
                  {"0", "Good bye", AtGoodBye}}},
        // A full last page: the pause after it is on a screen of its own.
        Scenario{"ListingOfOneFullPage",
                 Planes(18),
                 {{"", Menu, AtMenu},
                  {"1", "    217 |", {26, 24}},
                  {" ", PauseText, {26, 2}},
                  {" ", Menu, AtMenu},
                  {"0", "Good bye", AtGoodBye}}},
        Scenario{"AddFormTwice",
                 Planes(1),
                 {{"", Menu, AtMenu},
                  {"2", FormTitle, {EntryColumn, FirstFieldRow}},
                  {Oslo, ContinueText, {17, 11}},
                  {"y", FormTitle, {EntryColumn, FirstFieldRow}},
                  {"8\rRiga\r", "Riga", {EntryColumn, FirstFieldRow + 2}},
                  {"1200\r2:00\r9:00\r120\r80\r", ContinueText, {17, 11}},
                  {"n", PauseText, AfterNoCursor},
                  {" ", Menu, AtMenu},
                  {"0", "Good bye", AtGoodBye}}},
        // Empty lines move the number's line down, one row each, to the last
        // row and past it, where the screen scrolls.
        Scenario{"DetailsAskedDownToTheLastRow",
                 Planes(3),
                 {{"", Menu, AtMenu},
                  {"3", "Enter plane number:", AtNumber},
                  {std::string(13, '\r'), Menu, {1, 24}},
                  {"\r", "Enter plane number:", {1, 25}},
                  {"2", "Enter plane number:", {2, 25}},
                  {"\b\r\r", "Orvellan", {1, 25}},
                  {"201\r", "Plane information", {26, 12}},
                  {" ", Menu, AtMenu},
                  {"0", "Good bye", AtGoodBye}}},
        Scenario{"Booking",
                 Planes(3),
                 {{"", Menu, AtMenu},
                  {"4", "Enter plane number:", AtNumber},
                  {"202\r", "Personal data", {7, 3}},
                  {"Ann Smith\rX0001234\r14C\r", PauseText, {26, 7}},
                  {" ", Menu, AtMenu},
                  {"0", "Good bye", AtGoodBye}}},
        Scenario{"TheStopMessage",
                 Planes(1),
                 {{"", Menu, AtMenu},
                  {"3", "Enter plane number:", AtNumber},
                  {"1.5\r", "Runtime error 106", {}}},
                 Exited(106)}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace E2e
