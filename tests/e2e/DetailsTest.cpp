// Menu choice 3: one plane by its number on a cleared screen, or the word
// that there is none under the typed number.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "AddForm.h"
#include "Harness.h"
#include "Screens.h"

namespace E2e {
namespace {

const std::string NumberPrompt = "Enter plane number:";  // its last blank trimmed
const std::string NoSuchPlane = "Sorry, no such plane";

const Storage::PlaneRecord Berlin =
    Plane(101, "Berlin", 1850, Clock(2, 30), Clock(23, 45), Clock(2, 15), 250, 120);
const Storage::PlaneRecord Rio =
    Plane(65535, "Rio de Janeiro", 12345, Clock(11, 5), Clock(9, 0), Clock(20, 5), 65535, 1000);
// The same number as Berlin, later in the file.
const Storage::PlaneRecord LaterBerlin =
    Plane(101, "Hamburg", 290, Clock(0, 50), Clock(6, 0), Clock(6, 50), 90, 8);

// The menu, then the prompt under an empty line; the cursor after the prompt.
std::vector<std::string> AskedRows() {
  std::vector<std::string> rows = MenuScreen();
  rows.push_back("");
  rows.push_back(NumberPrompt);
  return rows;
}
// The prompt is 19 characters and a blank follows it, so typing starts in column 21. The menu's
// nine rows and the empty one put the prompt on row 11.
constexpr CursorPosition AskedCursor{21, 11};

// The ASSERT macros return from a void function only, so a failure here does not stop the test by
// itself: callers wrap the call in ASSERT_NO_FATAL_FAILURE. The base must be written before the
// program reaches the search.
void StartDetails(Session& session, const std::string& base) {
  WriteFile(PathIn(session, "vorla.dat"), base);
  ASSERT_NO_FATAL_FAILURE(ReachMenu(session));
  Type(session, "3");
  ASSERT_TRUE(WaitForScreen(session, AskedRows(), AskedCursor));
}

// Takes up to eight values, one for each label. Trimming matches what Row gives back: an empty
// destination leaves "Destination:" without its blank. Two rows of heading, eight fields and an
// empty row put the pause text on row 12.
std::vector<std::string> DetailsRows(const std::vector<std::string>& values) {
  const char* labels[] = {"Number:      ", "Destination: ", "Distance:    ", "Time:        ",
                          "Departure:   ", "Arriving:    ", "Price:       $", "Seat:        "};
  std::vector<std::string> rows = {"Plane information", ""};
  for (std::size_t i = 0; i < values.size(); ++i) rows.push_back(Trimmed(labels[i] + values[i]));
  rows.push_back("");
  rows.push_back(PauseText);
  return rows;
}

// A record whose length byte claims more than the field's 20 characters.
std::string OverlongDestination() {
  std::string bytes = BaseBytes({Plane(9, "ABCDEFGHIJKLMNOPQRST", 10, Clock(1, 0), Clock(2, 0),
                                       Clock(3, 0), 4, 5)});
  // Byte 2 is the length byte, behind the two bytes of the number. The 20 characters stay as
  // encoded, so the screen must show those and nothing of the distance after them.
  bytes[2] = 30;
  return bytes;
}

std::string ManyRecordsThen(const Storage::PlaneRecord& last) {
  // Past index 32,767: the index must not wrap to a wrong plane.
  std::string bytes;
  const std::string filler = BaseBytes({Plane(1, "Filler", 1, Clock(0, 1), Clock(0, 1),
                                              Clock(0, 2), 1, 1)});
  for (int i = 0; i < 40000; ++i) bytes += filler;
  return bytes + BaseBytes({last});
}

struct DetailsCase {
  const char* Name;
  std::string Base;
  const char* Typed;
  std::vector<std::string> Values;  // rows 3 to 10, after the labels
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the bytes of the struct.
void PrintTo(const DetailsCase& c, std::ostream* out) { *out << c.Name; }

class Details : public testing::TestWithParam<DetailsCase> {};

TEST_P(Details, ClearsTheScreenAndShowsTheLabelledFieldsThenPausesOnRow12) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartDetails(session, GetParam().Base));
  Type(session, std::string(GetParam().Typed) + "\r");
  // The whole screen is compared, so a leftover menu row fails the test as surely as a wrong
  // field.
  EXPECT_TRUE(WaitForScreen(session, DetailsRows(GetParam().Values), {26, 12}));
  Type(session, " ");
  EXPECT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
}

const std::vector<std::string> BerlinValues = {"101",   "Berlin", "1850 km", "02:30",
                                               "23:45", "02:15",  "250",     "120"};
const std::vector<std::string> RioValues = {"65535", "Rio de Janeiro", "12345 km", "11:05",
                                            "09:00", "20:05",          "65535",    "1000"};

// Typed numbers count modulo 65536: 65637 - 65536 = 101 finds Berlin, and -1 finds 65535. In the
// first case Rio is skipped and Hamburg, also 101, must not replace Berlin. The 255:255 arrival
// shows that two digits are a minimum width.
INSTANTIATE_TEST_SUITE_P(
    Planes, Details,
    testing::Values(
        DetailsCase{"FirstOfTwoWithTheNumber", BaseBytes({Rio, Berlin, LaterBerlin}), "101",
                    BerlinValues},
        DetailsCase{"NumberPlus65536", BaseBytes({Rio, Berlin}), "65637", BerlinValues},
        DetailsCase{"MinusOneIsPlane65535", BaseBytes({Berlin, Rio}), "-1", RioValues},
        DetailsCase{"ZerosAndEmptyDestination",
                    BaseBytes({Plane(0, "", 0, Clock(7, 5), Clock(0, 0), Clock(255, 255), 0, 0)}),
                    "0", {"0", "", "0 km", "07:05", "00:00", "255:255", "0", "0"}},
        DetailsCase{"StoredLengthAbove20ShowsTheField", OverlongDestination(), "9",
                    {"9", "ABCDEFGHIJKLMNOPQRST", "10 km", "01:00", "02:00", "03:00", "4", "5"}},
        DetailsCase{"PastIndex32767", ManyRecordsThen(Berlin), "101", BerlinValues}),
    [](const testing::TestParamInfo<DetailsCase>& info) { return std::string(info.param.Name); });

// The first typed row shares the prompt's row and later ones get rows of their own. For {"", "",
// "5"} the prompt stays bare on row 11, the 5 stands on row 13, the answer on row 14 and the pause
// text on row 16.
std::vector<std::string> NotFoundRows(const std::vector<std::string>& typedRows) {
  std::vector<std::string> rows = AskedRows();
  rows.back() = Trimmed(rows.back() + ' ' + typedRows.front());
  rows.insert(rows.end(), typedRows.begin() + 1, typedRows.end());
  rows.push_back(NoSuchPlane);
  rows.push_back("");
  rows.push_back(PauseText);
  return rows;
}

TEST(DetailsAbsent, SaysSoUnderTheTypedNumberWithTheMenuStillThere) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartDetails(session, BaseBytes({Berlin, Rio})));
  Type(session, "102\r");
  EXPECT_TRUE(WaitForScreen(session, NotFoundRows({"102"}), {26, 14}));
  Type(session, " ");
  EXPECT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
}

TEST(DetailsAbsent, OnAnEmptyBase) {
  Session session;
  // The file exists with zero bytes. That is an ordinary unsuccessful search, unlike a missing
  // file, which stops the program.
  ASSERT_NO_FATAL_FAILURE(StartDetails(session, ""));
  Type(session, "1\r");
  EXPECT_TRUE(WaitForScreen(session, NotFoundRows({"1"}), {26, 14}));
}

// Until the file's last change is old enough for a later one to show in its
// times: from then on the desk keeps the base open between two searches.
testing::AssertionResult WaitUntilQuiet(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return testing::AssertionFailure() << path;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_ctim.tv_sec) +
            std::chrono::nanoseconds(status.st_ctim.tv_nsec)));
    if (std::chrono::system_clock::now() - changed > std::chrono::milliseconds(200))
      return testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testing::AssertionFailure() << path << " kept changing";
}

// A base put in the place of the one the desk searched (as orvellan-base copy
// or a restore puts one there) is the one its next search reads.
TEST(DetailsKeptBase, ABasePutInPlaceBetweenTwoSearchesIsTheOneRead) {
  Session session;
  const std::string base = PathIn(session, "vorla.dat");
  ASSERT_NO_FATAL_FAILURE(StartDetails(session, BaseBytes({Rio})));
  ASSERT_TRUE(WaitUntilQuiet(base));
  for (int search = 0; search < 2; ++search) {
    if (search > 0) {
      Type(session, "3");
      ASSERT_TRUE(WaitForScreen(session, AskedRows(), AskedCursor));
    }
    Type(session, "101\r");
    ASSERT_TRUE(WaitForScreen(session, NotFoundRows({"101"}), {26, 14}));
    Type(session, " ");
    ASSERT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
  }
  WriteFile(base + ".copying", BaseBytes({Berlin}));
  std::filesystem::rename(base + ".copying", base);
  Type(session, "3");
  ASSERT_TRUE(WaitForScreen(session, AskedRows(), AskedCursor));
  Type(session, "101\r");
  EXPECT_TRUE(WaitForScreen(session, DetailsRows(BerlinValues), {26, 12}));
}

TEST(DetailsEntry, EnterOnAnEmptyLineWaitsOnTheNextRowWithoutThePromptAgain) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(StartDetails(session, BaseBytes({Berlin})));
  Type(session, "\r");
  std::vector<std::string> rows = AskedRows();
  ASSERT_TRUE(WaitForScreen(session, rows, {1, 12}));
  Type(session, "   \r");  // blanks only: the same
  // Typed blanks leave no trace in the trimmed rows, so the same rows are expected and the cursor
  // alone tells that the line was taken.
  ASSERT_TRUE(WaitForScreen(session, rows, {1, 13}));
  EXPECT_TRUE(ScreenStays(session));
  Type(session, "5\r");
  // Everything after the number one row lower for each empty line.
  EXPECT_TRUE(WaitForScreen(session, NotFoundRows({"", "", "5"}), {26, 16}));
}

TEST(DetailsEntry, NotANumberStopsWith106BeforeTheBaseIsOpened) {
  Session session;  // no base at all: its stop would be 2
  ASSERT_NO_FATAL_FAILURE(ReachMenu(session));
  Type(session, "3");
  ASSERT_TRUE(WaitForScreen(session, AskedRows(), AskedCursor));
  Type(session, "1.5\r");
  // The prompt and the typed text are on row 11, so the message comes on row 12. Status 106
  // instead of 2 proves that the number was rejected before the missing base was touched.
  EXPECT_TRUE(WaitForRunTimeMessage(session, 12, 106));
  EXPECT_EQ(WaitForExit(session), Exited(106)) << ScreenText(session);
  std::vector<std::string> rows = AskedRows();
  rows.back() += " 1.5";
  EXPECT_TRUE(RowsAre(session, 1, rows));
}

}  // namespace
}  // namespace E2e
