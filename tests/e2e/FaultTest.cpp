// Faults that must lose nothing: a full disk, the break, SIGTERM and a hang-up
// at every place the program waits, damaged files, and files that cannot be
// used. Every test ends by comparing the bytes of both files.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "Harness.h"
#include "Screens.h"

namespace E2e {
namespace {

using namespace std::chrono_literals;

// Departure 07:45 plus 2:35 in the air gives the arrival 10:20. Its 3 seats are what the booking
// tests count down from.
const Storage::PlaneRecord Lisbon =
    Plane(512, "Lisbon", 1450, Clock(2, 35), Clock(7, 45), Clock(10, 20), 220, 3);
// 23:45 plus 2:30 is 26:15, so the stored arrival wraps past midnight to 02:15.
const Storage::PlaneRecord Berlin =
    Plane(101, "Berlin", 1850, Clock(2, 30), Clock(23, 45), Clock(2, 15), 250, 120);

// The booking every test types: Ann Smith on plane 512, Lisbon.
const std::string AnnOnLisbon = LogEntry("Ann Smith", "X0001234", 512, "Lisbon", "07:45", "14C");
// A log that already holds one whole entry.
const std::string OldLog = LogEntry("Bo Lind", "P77", 101, "Berlin", "23:45", "2A");

// A plane as typed into the form, and the record that must come of it.
struct TypedPlane {
  // In the order the form asks: number, destination, distance, time, departure, price, seat. The
  // arrival is not among them, because the program works it out from the time and the departure.
  const char* Fields[7];
  // Must agree with Fields by hand, arrival included, since nothing here derives one from the
  // other.
  Storage::PlaneRecord Record;
};

// Typed without a leading zero, and 22:30 plus 1:45 passes midnight: 24:15 must be stored as 0:15.
const TypedPlane Rome{{"61", "Rome", "900", "1:45", "22:30", "199", "150"},
                      Plane(61, "Rome", 900, Clock(1, 45), Clock(22, 30), Clock(0, 15), 199, 150)};
// Stays within the day: 10:30 plus 2:05 is 12:35. Comes second wherever it is typed after Rome, so
// it would be the record that follows Rome's in the base.
const TypedPlane Oslo{{"77", "Oslo", "1200", "2:05", "10:30", "300", "40"},
                      Plane(77, "Oslo", 1200, Clock(2, 5), Clock(10, 30), Clock(12, 35), 300, 40)};
// The plane that finds no room in the full-disk test, so its record must be absent from the base
// afterwards.
const TypedPlane Nice{{"88", "Nice", "700", "1:20", "6:00", "150", "90"},
                      Plane(88, "Nice", 700, Clock(1, 20), Clock(6, 0), Clock(7, 20), 150, 90)};

// Sixteen characters, so the cursor waiting right behind it stands in column 17.
const std::string ContinueQuestion = "Continue [y,n] ?";

std::string BaseIn(const Session& session) { return PathIn(session, "vorla.dat"); }
std::string LogIn(const Session& session) { return PathIn(session, "vorla.txt"); }

// Returns void because the ASSERT macros leave a function with a plain return. A fatal failure
// here ends this helper and marks the test as failed.
void StartAtMenu(Session& session, const StartOptions& options = {}) {
  ASSERT_TRUE(Start(session, options));
  ASSERT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
}

// From the menu to the first field of the form.
testing::AssertionResult OpenForm(Session& session) {
  // One key without Enter is enough for the menu. Waiting for the heading and then for the cursor
  // at column 18, row 3 makes sure that the form is ready before anything is typed into it.
  Type(session, "2");
  if (auto shown = WaitForRow(session, 1, "Enter plane info"); !shown) return shown;
  return WaitForCursor(session, {18, 3});
}

// Types the first count fields of the plane, each once the program waits
// for it; after all seven the question must stand on row 11.
testing::AssertionResult TypeFields(Session& session, const TypedPlane& plane, int count) {
  // The form must already wait in its first field. With count 0 nothing is typed and the cursor
  // stays there.
  for (int field = 0; field < count; ++field) {
    Type(session, std::string(plane.Fields[field]) + "\r");
    if (field < 6) {
      // The fields stand on rows 3 to 9, so after entry number field (from 0) the cursor moves to
      // row 4 + field: row 4 after the plane number, row 9 after the price. The seventh entry has
      // no next field, hence the limit of 6.
      if (auto next = WaitForCursor(session, {18, 4 + field}); !next) return next;
    }
  }
  // For a partial form the last pass of the loop has already waited for the next field, so the
  // program is known to stand there.
  if (count < 7) return testing::AssertionSuccess();
  if (auto asked = WaitForRow(session, 11, ContinueQuestion); !asked) return asked;
  return WaitForCursor(session, {17, 11});
}

// Call it only while the question stands on row 11, that is after TypeFields with all seven
// fields. The answer is a single key, with no Enter.
testing::AssertionResult AnotherPlane(Session& session) {
  Type(session, "y");
  return WaitForCursor(session, {18, 3});
}

// --- The break, SIGTERM and a hang-up at every wait --------------------------

enum class Place {
  // The order carries meaning. Adding tests a range from AddNumber to AddQuestion, and GoTo
  // subtracts AddNumber or BookName to learn how many fields to fill first. A new place must go
  // where the form reaches it.
  Menu, Pause,
  AddNumber, AddDestination, AddDistance, AddTime, AddDeparture, AddPrice, AddSeat, AddQuestion,
  BookNumber, BookName, BookPassport, BookSeat,
};

const char* PlaceName(Place place) {
  switch (place) {
    case Place::Menu: return "Menu";
    case Place::Pause: return "Pause";
    case Place::AddNumber: return "AddNumber";
    case Place::AddDestination: return "AddDestination";
    case Place::AddDistance: return "AddDistance";
    case Place::AddTime: return "AddTime";
    case Place::AddDeparture: return "AddDeparture";
    case Place::AddPrice: return "AddPrice";
    case Place::AddSeat: return "AddSeat";
    case Place::AddQuestion: return "AddQuestion";
    case Place::BookNumber: return "BookNumber";
    case Place::BookName: return "BookName";
    case Place::BookPassport: return "BookPassport";
    case Place::BookSeat: return "BookSeat";
  }
  // Reached only by a value that is no enumerator. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point out a forgotten one.
  return "?";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Place.
// Without it, failure messages would show raw bytes.
void PrintTo(Place place, std::ostream* out) { *out << PlaceName(place); }

// Both ends count: at AddQuestion the form is still open, with all its fields filled.
bool Adding(Place place) { return place >= Place::AddNumber && place <= Place::AddQuestion; }

// Break and Term are sent as SIGINT and SIGTERM; HangUp takes a separate path in the test, through
// the harness call of that name.
enum class Ending { Break, Term, HangUp };

const char* EndingName(Ending ending) {
  switch (ending) {
    case Ending::Break: return "Break";
    case Ending::Term: return "Term";
    case Ending::HangUp: return "HangUp";
  }
  return "?";
}

void PrintTo(Ending ending, std::ostream* out) { *out << EndingName(ending); }

// A line entry is cut short with something typed in it: that too is lost.
testing::AssertionResult TypeHalfAnEntry(Session& session) {
  // The position is read before typing, so the caller must already have waited for the cursor to
  // settle. Seeing it one column further proves that the program took the key before the test goes
  // on; no Enter follows, so the entry stays open.
  const CursorPosition at = Cursor(session);
  Type(session, "5");
  return WaitForCursor(session, {at.Column + 1, at.Row});
}

// Leads the program from the menu to the place, where it then waits. The
// base holds Lisbon and Berlin. Adding first stores Rome whole, then waits in
// the form of Oslo.
testing::AssertionResult GoTo(Session& session, Place place) {
  // Menu, Pause and the booking places return from inside the switch. The adding places leave it
  // by default and go on with the form below.
  switch (place) {
    case Place::Menu:
      return testing::AssertionSuccess();
    case Place::Pause:
      Type(session, "1");
      // The listing puts planes from row 5 on, so two planes fill rows 5 and 6, row 7 is empty and
      // the pause stands on row 8.
      if (auto listed = WaitForRow(session, 8, PauseText); !listed) return listed;
      return WaitForCursor(session, {26, 8});
    case Place::BookNumber:
    case Place::BookName:
    case Place::BookPassport:
    case Place::BookSeat: {
      Type(session, "4");
      if (auto asked = WaitForCursor(session, {21, 11}); !asked) return asked;
      // Stops at the number prompt with one digit typed, before any plane has been looked up.
      if (place == Place::BookNumber) return TypeHalfAnEntry(session);
      Type(session, "512\r");
      if (auto shown = WaitForRow(session, 1, "Personal data"); !shown) return shown;
      // Two entries are enough for three fields: the seat is the last place to stop at, so nothing
      // complete is ever typed into it.
      const char* const typed[] = {"Ann Smith\r", "X0001234\r"};
      const CursorPosition fields[] = {{7, 3}, {18, 4}, {7, 5}};
      const int field = static_cast<int>(place) - static_cast<int>(Place::BookName);
      // No end condition is needed, because field is at most 2 and the return at i == field comes
      // before typed[i] is read. For BookPassport field is 1: the name is entered whole, then the
      // passport gets a single character.
      for (int i = 0;; ++i) {
        if (auto waits = WaitForCursor(session, fields[i]); !waits) return waits;
        if (i == field) return TypeHalfAnEntry(session);
        Type(session, typed[i]);
      }
    }
    default:
      break;
  }
  if (auto open = OpenForm(session); !open) return open;
  if (auto first = TypeFields(session, Rome, 7); !first) return first;
  if (auto again = AnotherPlane(session); !again) return again;
  // The distance from AddNumber is the number of Oslo's fields to enter whole. AddPrice gives 5,
  // so number to departure are entered and the cursor waits at the price; AddQuestion gives 7,
  // which also brings up the question.
  const int field = static_cast<int>(place) - static_cast<int>(Place::AddNumber);
  if (auto typed = TypeFields(session, Oslo, field); !typed) return typed;
  // The question takes one key and not a line, so there is no half entry to leave there.
  return place == Place::AddQuestion ? testing::AssertionSuccess() : TypeHalfAnEntry(session);
}

using SignalCase = std::tuple<Place, Ending>;

class SignalAtWait : public testing::TestWithParam<SignalCase> {};

// Runs 14 places by 3 endings, 42 cases. Both files are written before the start, so whatever
// differs at the end was done by the program.
TEST_P(SignalAtWait, EndsWith255AndLeavesOnlyWhatWasComplete) {
  const auto [place, ending] = GetParam();
  Session session;
  const std::string base = BaseBytes({Lisbon, Berlin});
  WriteFile(BaseIn(session), base);
  WriteFile(LogIn(session), OldLog);
  StartAtMenu(session);
  ASSERT_TRUE(GoTo(session, place));

  // After a hang-up there is no terminal left to look at, so this branch checks the exit status
  // alone; the files are compared below for all three endings.
  if (ending == Ending::HangUp) {
    // Gone at once: neither waiting on a dead terminal nor spinning on it.
    EXPECT_EQ(HangUp(session, 1000ms), Exited(255));
  } else {
    // The screen has to be copied before the signal goes out, since the expected picture is this
    // copy with the broken row changed.
    std::vector<std::string> rows;
    for (int row = 1; row <= ScreenRows; ++row) rows.push_back(Row(session, row));
    const CursorPosition at = Cursor(session);
    SendSignal(session, ending == Ending::Break ? SIGINT : SIGTERM);
    EXPECT_EQ(WaitForExit(session), Exited(255)) << ScreenText(session);
    // "^C" where the program waited and a line end after it; nothing else.
    std::string& broken = rows[static_cast<std::size_t>(at.Row - 1)];
    // Pads or cuts the row to end just before the cursor, because a row's text may be shorter than
    // the cursor's column. At the menu, with the cursor at column 1, the row becomes empty and
    // then "^C" alone.
    broken.resize(static_cast<std::size_t>(at.Column - 1), ' ');
    broken += "^C";
    EXPECT_TRUE(WaitForScreen(session, rows, {1, at.Row + 1}));
    EXPECT_TRUE(TerminalModeRestored(session));
  }

  // Rome was stored whole before the wait; Oslo only once its last field was in.
  std::vector<Storage::PlaneRecord> stored{Lisbon, Berlin};
  // New records are expected behind the old ones, in the order typed. The booking places add
  // nothing here: Lisbon must keep its 3 seats, as a booking broken off at any field may not take
  // one.
  if (Adding(place)) stored.push_back(Rome.Record);
  if (place == Place::AddQuestion) stored.push_back(Oslo.Record);
  EXPECT_EQ(ReadFile(BaseIn(session)), BaseBytes(stored));
  EXPECT_EQ(ReadFile(LogIn(session)), OldLog);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SignalAtWait,
    testing::Combine(testing::Values(Place::Menu, Place::Pause, Place::AddNumber,
                                     Place::AddDestination, Place::AddDistance, Place::AddTime,
                                     Place::AddDeparture, Place::AddPrice, Place::AddSeat,
                                     Place::AddQuestion, Place::BookNumber, Place::BookName,
                                     Place::BookPassport, Place::BookSeat),
                     testing::Values(Ending::Break, Ending::Term, Ending::HangUp)),
    [](const testing::TestParamInfo<SignalCase>& info) {
      // Gives names such as AddPrice_Term. GoogleTest accepts only letters, digits and underscores
      // here, and the names must be unique within the suite.
      return std::string(PlaceName(std::get<0>(info.param))) + "_" +
             EndingName(std::get<1>(info.param));
    });

// --- A full disk, as a file-size limit ---------------------------------------

struct DiskLimit {
  const char* Name;
  // Handed to the session as its file-size limit, counted from the start of the file and not from
  // the end of what it already holds.
  rlim_t Bytes;
};

void PrintTo(const DiskLimit& limit, std::ostream* out) { *out << limit.Name; }

std::string LimitName(const testing::TestParamInfo<DiskLimit>& info) {
  return info.param.Name;
}

class AddOnFullDisk : public testing::TestWithParam<DiskLimit> {};

// Lisbon is in the base; Rome and Oslo fit under the limit, Nice does not.
TEST_P(AddOnFullDisk, StopsWith101AndKeepsEveryWholeRecord) {
  Session session;
  WriteFile(BaseIn(session), BaseBytes({Lisbon}));
  WriteFile(LogIn(session), OldLog);
  StartOptions options;
  options.FileSizeLimit = GetParam().Bytes;
  StartAtMenu(session, options);
  ASSERT_TRUE(OpenForm(session));
  ASSERT_TRUE(TypeFields(session, Rome, 7));
  ASSERT_TRUE(AnotherPlane(session));
  ASSERT_TRUE(TypeFields(session, Oslo, 7));
  ASSERT_TRUE(AnotherPlane(session));
  ASSERT_TRUE(TypeFields(session, Nice, 6));
  // Typed by hand instead of through TypeFields with 7, which would wait for a question that does
  // not come once the write has failed.
  Type(session, std::string(Nice.Fields[6]) + "\r");
  // The seat is entered on row 9, so the message belongs on the row below it.
  EXPECT_TRUE(WaitForRunTimeMessage(session, 10, 101));
  EXPECT_EQ(WaitForExit(session), Exited(101)) << ScreenText(session);
  // Exactly 105 bytes must remain under both limits. With 17 bytes of room to spare, a part of
  // Nice may reach the disk, and it must be gone again by the time the program ends.
  EXPECT_EQ(ReadFile(BaseIn(session)), BaseBytes({Lisbon, Rome.Record, Oslo.Record}));
  EXPECT_EQ(ReadFile(LogIn(session)), OldLog);
  EXPECT_TRUE(TerminalModeRestored(session));
}

// A record takes 35 bytes. At 105 the third plane just fits and the fourth gets no byte; at 122
// there is room for 17 bytes of it.
INSTANTIATE_TEST_SUITE_P(Faults, AddOnFullDisk,
                         testing::Values(DiskLimit{"NoRoomForTheThird", 3 * 35},
                                         DiskLimit{"RoomForHalfTheThird", 3 * 35 + 17}),
                         LimitName);

// --- Damaged bases -----------------------------------------------------------

// The details screen of a plane, rows 1 to 10.
std::vector<std::string> DetailsRows(const std::string& number, const std::string& destination,
                                     const std::string& distance, const std::string& time,
                                     const std::string& departure, const std::string& arrive,
                                     const std::string& price, const std::string& seat) {
  // The labels are padded so that the values start in column 14. The values come as text, because
  // damaged ones such as 255:255 have to be spelled as shown. The pause below is not part of the
  // rows.
  return {"Plane information",
          "",
          "Number:      " + number,
          "Destination: " + destination,
          "Distance:    " + distance + " km",
          "Time:        " + time,
          "Departure:   " + departure,
          "Arriving:    " + arrive,
          "Price:       $" + price,
          "Seat:        " + seat};
}

// Needs the menu on the screen. Waiting for the pause means the screen is complete before rows are
// compared, but the pause also follows a number that was not found, so success here does not prove
// that the plane was.
testing::AssertionResult ShowDetailsOf(Session& session, std::string_view number) {
  Type(session, "3");
  if (auto asked = WaitForCursor(session, {21, 11}); !asked) return asked;
  Type(session, std::string(number) + "\r");
  return WaitForText(session, PauseText);
}

// Needs the menu on the screen and a number that is in the base, or the personal data form never
// opens. Returning only at the pause on row 7 lets the caller count the booking as finished.
testing::AssertionResult BookAnnOn(Session& session, std::string_view number) {
  Type(session, "4");
  if (auto asked = WaitForCursor(session, {21, 11}); !asked) return asked;
  Type(session, std::string(number) + "\r");
  if (auto name = WaitForCursor(session, {7, 3}); !name) return name;
  Type(session, "Ann Smith\r");
  if (auto passport = WaitForCursor(session, {18, 4}); !passport) return passport;
  Type(session, "X0001234\r");
  if (auto seat = WaitForCursor(session, {7, 5}); !seat) return seat;
  Type(session, "14C\r");
  return WaitForRow(session, 7, PauseText);
}

// The program must be at a pause, which the blank ends. Leaving with status 0 also means that the
// files can be compared with no program still running.
testing::AssertionResult LeaveByTheMenu(Session& session) {
  Type(session, " ");
  if (auto menu = WaitForScreen(session, MenuScreen(), {1, 10}); !menu) return menu;
  Type(session, "0");
  const ExitStatus status = WaitForExit(session);
  if (status == Exited(0)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << testing::PrintToString(status) << "; "
                                     << ScreenText(session);
}

// Three whole records and 10 bytes of one cut short: 115 bytes.
const std::string CutBase =
    BaseBytes({Lisbon, Berlin, Rome.Record}) + std::string("\x4d\x00\x04Pisa\xff\xff\x01\x02\x03", 10);

// The whole records end at byte 105, so Oslo belongs there as the fourth. Appending at the end of
// the file instead would put it at byte 115 and shift it against the 35-byte grid.
TEST(TrailingPiece, AddingOverwritesThePieceAndTheBaseIsWholeAgain) {
  Session session;
  WriteFile(BaseIn(session), CutBase);
  StartAtMenu(session);
  ASSERT_TRUE(OpenForm(session));
  ASSERT_TRUE(TypeFields(session, Oslo, 7));
  Type(session, "n");
  ASSERT_TRUE(WaitForRow(session, 10, PauseText));
  EXPECT_TRUE(LeaveByTheMenu(session));
  // 140 bytes, four records.
  EXPECT_EQ(ReadFile(BaseIn(session)), CutBase.substr(0, 105) + BaseBytes({Oslo.Record}));
  // There was no log at the start, and adding a plane must not create one.
  EXPECT_FALSE(std::filesystem::exists(LogIn(session)));
}

TEST(TrailingPiece, SearchReachingThePieceStopsWith100) {
  Session session;
  WriteFile(BaseIn(session), CutBase);
  StartAtMenu(session);
  Type(session, "3");
  ASSERT_TRUE(WaitForCursor(session, {21, 11}));
  // No whole record has this number, so the search has to go on past the third one and meets the
  // 10-byte piece. On a base without a piece the same search would only say that there is no such
  // plane.
  Type(session, "999\r");
  EXPECT_TRUE(WaitForRunTimeMessage(session, 12, 100));
  EXPECT_EQ(WaitForExit(session), Exited(100)) << ScreenText(session);
  EXPECT_EQ(ReadFile(BaseIn(session)), CutBase);
  EXPECT_FALSE(std::filesystem::exists(LogIn(session)));
}

TEST(TrailingPiece, BookingAPlaneBeforeThePieceKeepsThePiece) {
  Session session;
  WriteFile(BaseIn(session), CutBase);
  StartAtMenu(session);
  // Lisbon is the first record, so the search ends before it gets to the piece and the booking can
  // go through.
  ASSERT_TRUE(BookAnnOn(session, "512"));
  EXPECT_TRUE(LeaveByTheMenu(session));
  Storage::PlaneRecord booked = Lisbon;
  // One booking takes one seat: 3 becomes 2, and no other field changes.
  booked.Seat = 2;
  // The record is rewritten in place. The 80 bytes from offset 35, two whole records and the
  // piece, must come through untouched.
  EXPECT_EQ(ReadFile(BaseIn(session)), BaseBytes({booked}) + CutBase.substr(35));
  // The log did not exist before, so the booking creates it and this entry is all it holds.
  EXPECT_EQ(ReadFile(LogIn(session)), AnnOnLisbon);
}

// A length byte of 255 over a full 20-character field: what follows in the
// record (and the next record) must never be taken for characters.
std::string OverlongRecord() {
  Storage::RecordBytes bytes = Storage::EncodeRecord(
      Plane(300, "ABCDEFGHIJKLMNOPQRST", 1234, Clock(3, 0), Clock(9, 15), Clock(12, 15), 99, 7));
  // Bytes 0 and 1 hold the number and byte 2 the length. It is changed after encoding, so the rest
  // of the record is as it would be for a proper length of 20.
  bytes[2] = 255;
  // Built from a range and not from a C string, so zero bytes inside the record are kept.
  return std::string(bytes.begin(), bytes.end());
}

// Hours above 23 and minutes above 59, as no entry makes them.
const Storage::PlaneRecord OddTimes =
    Plane(301, "Paris", 500, Clock(176, 5), Clock(255, 255), Clock(24, 60), 100, 50);

// Control bytes that must show as glyphs, not act on the terminal.
const Storage::PlaneRecord ControlBytes =
    Plane(302, "\x01\x02\x09\x0c\x1b\x1f\x7f" "x", 10, Clock(0, 5), Clock(7, 0), Clock(7, 5), 9, 1);

// The overlong record comes first, so the two behind it are only read correctly if its length byte
// does not shift where they begin.
const std::string DamagedBase = OverlongRecord() + BaseBytes({OddTimes, ControlBytes});

TEST(DamagedRecords, ListingCutsTheOverlongDestinationAndWidensOddTimes) {
  Session session;
  WriteFile(BaseIn(session), DamagedBase);
  StartAtMenu(session);
  Type(session, "1");
  // Three planes fill rows 5 to 7, which puts the pause on row 9.
  ASSERT_TRUE(WaitForRow(session, 9, PauseText));
  // The destination column is 12 characters wide, so 12 of the 20 stored letters show. An hour of
  // three digits widens its own column and pushes the rest of the row to the right instead of
  // being cut. The control bytes take one column apiece, like letters.
  EXPECT_TRUE(RowsAre(
      session, 1,
      {"VORLA.DAT: Plane Information", "", ListingHead()[2], ListingHead()[3],
       "  0|    300 | ABCDEFGHIJKL | 1234 | 03:00 |  09:15 |  12:15 | 99    | 7",
       "  1|    301 | Paris        | 500  | 176:05 | 255:255 |  24:60 | 100   | 50",
       "  2|    302 | ☺☻○♀←▼⌂x     | 10   | 00:05 |  07:00 |  07:05 | 9     | 1", ""}));
  EXPECT_TRUE(LeaveByTheMenu(session));
  // Listing only reads, so even a damaged base must stay the same to the byte.
  EXPECT_EQ(ReadFile(BaseIn(session)), DamagedBase);
  EXPECT_FALSE(std::filesystem::exists(LogIn(session)));
}

struct DamagedDetails {
  const char* Name;
  const char* Number;
  // Rows 1 to 10 as DetailsRows builds them, compared from the top of the screen.
  std::vector<std::string> Rows;
};

void PrintTo(const DamagedDetails& details, std::ostream* out) { *out << details.Name; }

class DamagedRecordDetails : public testing::TestWithParam<DamagedDetails> {};

// Both planes lie behind the overlong record, so the search has to pass it before it finds them.
TEST_P(DamagedRecordDetails, ShowsTheFieldsAsStored) {
  Session session;
  WriteFile(BaseIn(session), DamagedBase);
  StartAtMenu(session);
  ASSERT_TRUE(ShowDetailsOf(session, GetParam().Number));
  EXPECT_TRUE(RowsAre(session, 1, GetParam().Rows));
  EXPECT_TRUE(LeaveByTheMenu(session));
  EXPECT_EQ(ReadFile(BaseIn(session)), DamagedBase);
  EXPECT_FALSE(std::filesystem::exists(LogIn(session)));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedRecordDetails,
    testing::Values(
        DamagedDetails{"TimesAbove23And59", "301",
                       DetailsRows("301", "Paris", "500", "176:05", "255:255", "24:60", "100",
                                   "50")},
        DamagedDetails{"ControlBytes", "302",
                       DetailsRows("302", "☺☻○♀←▼⌂x", "10", "00:05", "07:00", "07:05", "9",
                                   "1")}),
    [](const testing::TestParamInfo<DamagedDetails>& info) {
      return std::string(info.param.Name);
    });

// --- Files that are missing or cannot be used --------------------------------

enum class Operation { Add, Details, Booking };
// The last two faults use the same file mode and differ only in the user the program runs as.
enum class FileFault { Missing, Directory, ReadOnly, ReadOnlyAsRoot };

using OpenCase = std::tuple<Operation, FileFault>;

const char* OperationName(Operation operation) {
  // Indexed by the enumerator's value, so the names must stand in the order of Operation; nothing
  // checks this.
  const char* names[] = {"Add", "Details", "Booking"};
  return names[static_cast<int>(operation)];
}
const char* FaultName(FileFault fault) {
  // Must follow the order of FileFault in the same way, with one name for each enumerator.
  const char* names[] = {"Missing", "Directory", "ReadOnly", "ReadOnlyAsRoot"};
  return names[static_cast<int>(fault)];
}
void PrintTo(Operation operation, std::ostream* out) { *out << OperationName(operation); }
void PrintTo(FileFault fault, std::ostream* out) { *out << FaultName(fault); }

std::string OpenCaseName(const testing::TestParamInfo<OpenCase>& info) {
  return std::string(OperationName(std::get<0>(info.param))) + "_" +
         FaultName(std::get<1>(info.param));
}

class BaseCannotOpen : public testing::TestWithParam<OpenCase> {};

// Adding stops at once, under the menu; details and booking when the search
// opens the base, under the number typed.
TEST_P(BaseCannotOpen, StopsBeforeAnyFileChanges) {
  const auto [operation, fault] = GetParam();
  Session session;
  const std::string base = BaseIn(session);
  WriteFile(LogIn(session), OldLog);
  StartOptions options;
  // Holds for every fault but a missing base, and for all three operations. Even Details, which
  // changes nothing, must stop with 5 on a base it would be able to read.
  int code = 5;
  switch (fault) {
    case FileFault::Missing:
      code = 2;
      break;
    case FileFault::Directory:
      // A directory under the base's name: the path exists, so this is not the missing case, yet
      // it cannot be opened as a file of records.
      ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
      break;
    case FileFault::ReadOnly:
      WriteFile(base, BaseBytes({Lisbon}));
      ASSERT_EQ(chmod(base.c_str(), 0444), 0);
      // Root passes over the permission bits, so with tests run as root the mode alone would not
      // make the open fail. This case therefore gives up the privileges.
      options.Unprivileged = true;
      break;
    case FileFault::ReadOnlyAsRoot:  // no write bit: read-only even for root
      WriteFile(base, BaseBytes({Lisbon}));
      ASSERT_EQ(chmod(base.c_str(), 0444), 0);
      break;
  }
  StartAtMenu(session, options);
  // The row where the menu waits for its key, as adding stops before its form is drawn. For the
  // other two the number is typed on row 11, which moves the message to row 12.
  int messageRow = 10;
  if (operation == Operation::Add) {
    Type(session, "2");
  } else {
    Type(session, operation == Operation::Details ? "3" : "4");
    ASSERT_TRUE(WaitForCursor(session, {21, 11}));
    // Lisbon's number, which the read-only base does hold, so the stop comes from opening the file
    // and not from a failed search.
    Type(session, "512\r");
    messageRow = 12;
  }
  EXPECT_TRUE(WaitForRunTimeMessage(session, messageRow, code));
  EXPECT_EQ(WaitForExit(session), Exited(code)) << ScreenText(session);
  // The menu must still be there: stopping comes before the screen is cleared for a form or for
  // the details.
  EXPECT_TRUE(RowsAre(session, 1, MenuScreen()));
  EXPECT_TRUE(TerminalModeRestored(session));

  // A missing base must not be created by the attempt, and a directory must not have gained a
  // file.
  switch (fault) {
    case FileFault::Missing: EXPECT_FALSE(std::filesystem::exists(base)); break;
    case FileFault::Directory: EXPECT_TRUE(std::filesystem::is_empty(base)); break;
    case FileFault::ReadOnly:
    case FileFault::ReadOnlyAsRoot: EXPECT_EQ(ReadFile(base), BaseBytes({Lisbon})); break;
  }
  EXPECT_EQ(ReadFile(LogIn(session)), OldLog);
}

// Three operations by four faults, 12 cases, named like Booking_ReadOnly.
INSTANTIATE_TEST_SUITE_P(
    Faults, BaseCannotOpen,
    testing::Combine(testing::Values(Operation::Add, Operation::Details, Operation::Booking),
                     testing::Values(FileFault::Missing, FileFault::Directory,
                                     FileFault::ReadOnly, FileFault::ReadOnlyAsRoot)),
    OpenCaseName);

}  // namespace
}  // namespace E2e
