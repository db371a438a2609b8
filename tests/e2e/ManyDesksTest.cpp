// Two desks on one base folder, each in its own terminal: seats are never
// sold twice, planes and passengers never lost, and a desk that dies or is
// told to end while the other holds a lock leaves the other going.
#include <signal.h>

#include <string>
#include <vector>

#include "AddForm.h"
#include "Harness.h"
#include "Screens.h"

namespace E2e {
namespace {

using namespace std::chrono_literals;

const Storage::PlaneRecord Berlin =
    Plane(101, "Berlin", 1850, Clock(2, 30), Clock(23, 45), Clock(2, 15), 250, 120);

Storage::PlaneRecord Lisbon(std::uint16_t seats) {
  return Plane(512, "Lisbon", 2750, Clock(3, 0), Clock(7, 45), Clock(10, 45), 310, seats);
}

const TypedPlane Rome{"61", "Rome", "900", "1:45", "22:30", "199", "150"};
const TypedPlane Oslo{"77", "Oslo", "1200", "2:05", "10:30", "300", "40"};
const TypedPlane Nice{"88", "Nice", "700", "1:20", "6:00", "150", "90"};
const Storage::PlaneRecord RomeRecord =
    Plane(61, "Rome", 900, Clock(1, 45), Clock(22, 30), Clock(0, 15), 199, 150);
const Storage::PlaneRecord OsloRecord =
    Plane(77, "Oslo", 1200, Clock(2, 5), Clock(10, 30), Clock(12, 35), 300, 40);
const Storage::PlaneRecord NiceRecord =
    Plane(88, "Nice", 700, Clock(1, 20), Clock(6, 0), Clock(7, 20), 150, 90);

struct Answers {
  std::string Name;
  std::string Passport;
  std::string Seat;
};

const Answers Ann{"Ann Smith", "X0001234", "14C"};
const Answers Bo{"Bo Lind", "P77", "2A"};

std::string Entry(const Answers& passenger) {
  return "Name: " + passenger.Name + "\r\nPassport number: " + passenger.Passport +
         "\r\nPlane number: 512\r\nDestination: Lisbon\r\nDeparture: 07:45\r\nSeat: " +
         passenger.Seat + "\r\n" + std::string(36, '-') + "\r\n";
}

std::vector<std::string> AnsweredRows(const Answers& passenger) {
  return {"Personal data", "", "Name: " + passenger.Name,
          "Passport number: " + passenger.Passport, "Seat: " + passenger.Seat};
}

std::vector<std::string> BookedScreen(const Answers& passenger) {
  std::vector<std::string> rows = AnsweredRows(passenger);
  rows.insert(rows.end(), {"", PauseText});
  return rows;
}

// The refusal on the line after the answers, then the usual pause.
std::vector<std::string> SoldOutScreen(const Answers& passenger) {
  std::vector<std::string> rows = AnsweredRows(passenger);
  rows.insert(rows.end(), {"Sorry, all tickets for the plane are booked", "", PauseText});
  return rows;
}

// Two desks in one folder; the base is written before either starts.
struct TwoDesks {
  Session First;
  Session Second{First.Folder};
  std::string BasePath = PathIn(First, "vorla.dat");
  std::string LogPath = PathIn(First, "vorla.txt");
};

void StartAtMenu(Session& desk, const StartOptions& options = {}) {
  ASSERT_TRUE(Start(desk, options));
  ASSERT_TRUE(WaitForScreen(desk, MenuScreen(), {1, 10}));
}

// From the menu to the seat field of plane 512, with name and passport typed.
void AnswerUpToSeat(Session& desk, const Answers& passenger) {
  Type(desk, "4");
  ASSERT_TRUE(WaitForCursor(desk, {21, 11}));
  Type(desk, "512\r");
  ASSERT_TRUE(WaitForScreen(desk, {"Personal data", "", "Name:"}, {7, 3}));
  Type(desk, passenger.Name + "\r");
  ASSERT_TRUE(WaitForCursor(desk, {18, 4}));
  Type(desk, passenger.Passport + "\r");
  ASSERT_TRUE(WaitForCursor(desk, {7, 5}));
}

void AnswerSeat(Session& desk, const Answers& passenger) { Type(desk, passenger.Seat + "\r"); }

std::string Base(std::uint16_t seats) { return BaseBytes({Berlin, Lisbon(seats)}); }

void BothAtMenu(TwoDesks& desks, const std::string& base) {
  WriteFile(desks.BasePath, base);
  ASSERT_NO_FATAL_FAILURE(StartAtMenu(desks.First));
  ASSERT_NO_FATAL_FAILURE(StartAtMenu(desks.Second));
}

// Ann at the first desk, Bo at the second, both at the seat's question of
// plane 512 with seats left: both saw a free seat when their dialogues began.
void BothAtTheSeat(TwoDesks& desks, std::uint16_t seats) {
  ASSERT_NO_FATAL_FAILURE(BothAtMenu(desks, Base(seats)));
  ASSERT_NO_FATAL_FAILURE(AnswerUpToSeat(desks.First, Ann));
  ASSERT_NO_FATAL_FAILURE(AnswerUpToSeat(desks.Second, Bo));
}

void OpenForm(Session& desk) {
  Type(desk, "2");
  ASSERT_TRUE(WaitForScreen(desk, {FormTitle, "", Trimmed(FormPrompts[0])},
                            {EntryColumn, FirstFieldRow}));
}

// All seven fields; the record is written and the question waits.
void AddPlane(Session& desk, const TypedPlane& plane) {
  Type(desk, Keys(plane));
  ASSERT_TRUE(WaitForScreen(desk, QuestionRows(plane), {17, 11}));
}

void AnotherPlane(Session& desk) {
  Type(desk, "y");
  ASSERT_TRUE(WaitForScreen(desk, {FormTitle, "", Trimmed(FormPrompts[0])},
                            {EntryColumn, FirstFieldRow}));
}

TEST(ManyDesks, LastSeatGoesToTheFirstToFinishAndTheOtherIsRefused) {
  TwoDesks desks;
  ASSERT_NO_FATAL_FAILURE(BothAtTheSeat(desks, 1));
  AnswerSeat(desks.First, Ann);
  ASSERT_TRUE(WaitForScreen(desks.First, BookedScreen(Ann), {26, 7}));
  AnswerSeat(desks.Second, Bo);
  EXPECT_TRUE(WaitForScreen(desks.Second, SoldOutScreen(Bo), {26, 8}));
  EXPECT_EQ(ReadFile(desks.LogPath), Entry(Ann));
  EXPECT_EQ(ReadFile(desks.BasePath), Base(0));
  // The refused desk goes on as after any booking.
  Type(desks.Second, " ");
  EXPECT_TRUE(WaitForScreen(desks.Second, MenuScreen(), {1, 10}));
}

TEST(ManyDesks, TwoSeatsGiveTwoWholeEntriesInTheOrderTheyWereFinished) {
  TwoDesks desks;
  ASSERT_NO_FATAL_FAILURE(BothAtTheSeat(desks, 2));
  AnswerSeat(desks.Second, Bo);
  ASSERT_TRUE(WaitForScreen(desks.Second, BookedScreen(Bo), {26, 7}));
  AnswerSeat(desks.First, Ann);
  ASSERT_TRUE(WaitForScreen(desks.First, BookedScreen(Ann), {26, 7}));
  EXPECT_EQ(ReadFile(desks.LogPath), Entry(Bo) + Entry(Ann));
  EXPECT_EQ(ReadFile(desks.BasePath), Base(0));
}

TEST(ManyDesks, AddingAtOnceKeepsEveryPlaneInTheOrderWritten) {
  TwoDesks desks;
  ASSERT_NO_FATAL_FAILURE(BothAtMenu(desks, BaseBytes({Berlin})));
  // Both forms open on a base of one record.
  ASSERT_NO_FATAL_FAILURE(OpenForm(desks.First));
  ASSERT_NO_FATAL_FAILURE(OpenForm(desks.Second));
  ASSERT_NO_FATAL_FAILURE(AddPlane(desks.First, Rome));
  ASSERT_NO_FATAL_FAILURE(AddPlane(desks.Second, Oslo));
  ASSERT_NO_FATAL_FAILURE(AnotherPlane(desks.First));
  ASSERT_NO_FATAL_FAILURE(AddPlane(desks.First, Nice));
  EXPECT_EQ(ReadFile(desks.BasePath), BaseBytes({Berlin, RomeRecord, OsloRecord, NiceRecord}));
}

TEST(ManyDesks, BookingWhileTheOtherDeskAddsChangesOnlyTheSeatOfTheBookedPlane) {
  TwoDesks desks;
  ASSERT_NO_FATAL_FAILURE(BothAtMenu(desks, Base(3)));
  ASSERT_NO_FATAL_FAILURE(OpenForm(desks.First));
  ASSERT_NO_FATAL_FAILURE(AnswerUpToSeat(desks.Second, Ann));
  ASSERT_NO_FATAL_FAILURE(AddPlane(desks.First, Rome));
  AnswerSeat(desks.Second, Ann);
  ASSERT_TRUE(WaitForScreen(desks.Second, BookedScreen(Ann), {26, 7}));
  ASSERT_NO_FATAL_FAILURE(AnotherPlane(desks.First));
  ASSERT_NO_FATAL_FAILURE(AddPlane(desks.First, Oslo));
  EXPECT_EQ(ReadFile(desks.BasePath), BaseBytes({Berlin, Lisbon(2), RomeRecord, OsloRecord}));
  EXPECT_EQ(ReadFile(desks.LogPath), Entry(Ann));
}

// --- A desk held between lock and unlock -------------------------------------

// The test build stops a desk right after its Nth exclusive lock: a booking
// takes the plane's record, then its seat bytes; adding takes the base's end.
StartOptions StopAtLock(int lock) {
  StartOptions options;
  options.Environment.push_back("ORVELLAN_STOP_AT_LOCK=" + std::to_string(lock));
  return options;
}

enum class Step { Booking, Adding };

class DeskKilledHoldingItsLock : public testing::TestWithParam<Step> {};

TEST_P(DeskKilledHoldingItsLock, LetsTheOtherDeskGoOnAtOnce) {
  TwoDesks desks;
  WriteFile(desks.BasePath, Base(3));
  const bool booking = GetParam() == Step::Booking;
  ASSERT_NO_FATAL_FAILURE(StartAtMenu(desks.First, StopAtLock(booking ? 2 : 1)));
  ASSERT_NO_FATAL_FAILURE(StartAtMenu(desks.Second));
  // Both dialogues begin first: while the stopped desk holds its lock no
  // other desk can even search the base.
  if (booking) {
    ASSERT_NO_FATAL_FAILURE(AnswerUpToSeat(desks.First, Ann));
    ASSERT_NO_FATAL_FAILURE(AnswerUpToSeat(desks.Second, Bo));
    AnswerSeat(desks.First, Ann);
    ASSERT_TRUE(WaitForStopped(desks.First));
    AnswerSeat(desks.Second, Bo);
    ASSERT_TRUE(WaitForCursor(desks.Second, {1, 6}));
  } else {
    ASSERT_NO_FATAL_FAILURE(OpenForm(desks.First));
    ASSERT_NO_FATAL_FAILURE(OpenForm(desks.Second));
    Type(desks.First, Keys(Rome));
    ASSERT_TRUE(WaitForStopped(desks.First));
    Type(desks.Second, Keys(Oslo));
    ASSERT_TRUE(WaitForScreen(desks.Second, FormRows(Oslo, 7), {1, 10}));
  }
  // The second desk waits for the lock the stopped one holds...
  ASSERT_TRUE(ScreenStays(desks.Second));
  EXPECT_FALSE(ScreenContains(desks.Second, booking ? PauseText : ContinueText));
  SendSignal(desks.First, SIGKILL);
  EXPECT_EQ(WaitForExit(desks.First), KilledBy(SIGKILL));
  // ...and goes on once the kernel has dropped it with the dead desk. The
  // dead desk's intent was flushed before it took the seat's lock: its
  // booking is completed first, then the second desk's is made.
  if (booking) {
    EXPECT_TRUE(WaitForScreen(desks.Second, BookedScreen(Bo), {26, 7}, 2000ms));
    EXPECT_EQ(ReadFile(desks.LogPath), Entry(Ann) + Entry(Bo));
    EXPECT_EQ(ReadFile(desks.BasePath), Base(1));
  } else {
    EXPECT_TRUE(WaitForScreen(desks.Second, QuestionRows(Oslo), {17, 11}, 2000ms));
    EXPECT_EQ(ReadFile(desks.BasePath), Base(3) + BaseBytes({OsloRecord}));
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, DeskKilledHoldingItsLock,
                         testing::Values(Step::Booking, Step::Adding),
                         [](const testing::TestParamInfo<Step>& info) {
                           return std::string(info.param == Step::Booking ? "Booking" : "Adding");
                         });

// On a base of one plane with 3 seats, the first desk is stopped holding its
// booking's lock and the second desk's booking then sent.
void BookWhileTheOtherHoldsItsLock(TwoDesks& desks) {
  WriteFile(desks.BasePath, Base(3));
  ASSERT_NO_FATAL_FAILURE(StartAtMenu(desks.First, StopAtLock(2)));
  ASSERT_NO_FATAL_FAILURE(StartAtMenu(desks.Second));
  ASSERT_NO_FATAL_FAILURE(AnswerUpToSeat(desks.First, Ann));
  ASSERT_NO_FATAL_FAILURE(AnswerUpToSeat(desks.Second, Bo));
  AnswerSeat(desks.First, Ann);
  ASSERT_TRUE(WaitForStopped(desks.First));
  AnswerSeat(desks.Second, Bo);
}

enum class Ending { Break, Term, HangUp };

class DeskWaitingForALock : public testing::TestWithParam<Ending> {};

TEST_P(DeskWaitingForALock, EndsOnTheBreakTermOrHangUpAndWritesNothing) {
  TwoDesks desks;
  ASSERT_NO_FATAL_FAILURE(BookWhileTheOtherHoldsItsLock(desks));
  ASSERT_TRUE(WaitForCursor(desks.Second, {1, 6}));
  ASSERT_TRUE(ScreenStays(desks.Second));
  switch (GetParam()) {
    case Ending::Break:
    case Ending::Term:
      SendSignal(desks.Second, GetParam() == Ending::Break ? SIGINT : SIGTERM);
      EXPECT_EQ(WaitForExit(desks.Second, 2000ms), Exited(255));
      // "^C" where it waited, and nothing else.
      EXPECT_TRUE(WaitForScreen(desks.Second, [] {
        std::vector<std::string> rows = AnsweredRows(Bo);
        rows.push_back("^C");
        return rows;
      }(), {1, 7}));
      EXPECT_TRUE(TerminalModeRestored(desks.Second));
      break;
    case Ending::HangUp:
      EXPECT_EQ(HangUp(desks.Second, 2000ms), Exited(255));
      break;
  }
  SendSignal(desks.First, SIGKILL);
  EXPECT_EQ(WaitForExit(desks.First), KilledBy(SIGKILL));
  EXPECT_EQ(ReadFile(desks.BasePath), Base(3));
  EXPECT_EQ(ReadFile(desks.LogPath), "");
}

INSTANTIATE_TEST_SUITE_P(Endings, DeskWaitingForALock,
                         testing::Values(Ending::Break, Ending::Term, Ending::HangUp),
                         [](const testing::TestParamInfo<Ending>& info) {
                           switch (info.param) {
                             case Ending::Break: return std::string("Break");
                             case Ending::Term: return std::string("Term");
                             case Ending::HangUp: return std::string("HangUp");
                           }
                           return std::string();
                         });

// A desk stopped while it holds a lock: the other desk's wait is said on its
// bottom row once it lasts, and the notice goes when the wait ends.
TEST(ManyDesks, AWaitThatLastsIsShownOnTheBottomRowUntilItEnds) {
  TwoDesks desks;
  ASSERT_NO_FATAL_FAILURE(BookWhileTheOtherHoldsItsLock(desks));
  EXPECT_TRUE(WaitForText(desks.Second, "waiting for another desk using vorla.dat"));
  EXPECT_TRUE(Row(desks.Second, 25).starts_with("waiting for another desk using vorla.dat"))
      << ScreenText(desks.Second);
  SendSignal(desks.First, SIGCONT);
  EXPECT_TRUE(WaitForScreen(desks.Second, BookedScreen(Bo), {26, 7}));
  EXPECT_TRUE(WaitForScreen(desks.First, BookedScreen(Ann), {26, 7}));
  EXPECT_EQ(ReadFile(desks.LogPath), Entry(Ann) + Entry(Bo));
}

#ifdef ORVELLAN_BASE_BINARY
// --- The companion command beside a desk ---------------------------------------

const std::string NiceCsv =
    "number,destination,distance,time,departure,arrive,price,seat\n"
    "88,Nice,700,1:20,6:00,7:20,150,90\n";

StartOptions Import() {
  StartOptions options;
  options.Program = ORVELLAN_BASE_BINARY;
  options.Arguments = {"import", "nice.csv"};
  return options;
}

TEST(ManyDesks, ImportWhileADeskAddsKeepsEveryPlane) {
  TwoDesks desks;
  WriteFile(desks.BasePath, BaseBytes({Berlin}));
  WriteFile(PathIn(desks.First, "nice.csv"), NiceCsv);
  ASSERT_NO_FATAL_FAILURE(StartAtMenu(desks.First));
  ASSERT_NO_FATAL_FAILURE(OpenForm(desks.First));  // the form found one record
  ASSERT_TRUE(Start(desks.Second, Import()));
  ASSERT_EQ(WaitForExit(desks.Second), Exited(0)) << ScreenText(desks.Second);
  ASSERT_NO_FATAL_FAILURE(AddPlane(desks.First, Rome));
  EXPECT_EQ(ReadFile(desks.BasePath), BaseBytes({Berlin, NiceRecord, RomeRecord}));
}

TEST(ManyDesks, ImportWaitingForADeskEndsOnSigtermWithNothingImported) {
  TwoDesks desks;
  WriteFile(desks.BasePath, BaseBytes({Berlin}));
  WriteFile(PathIn(desks.First, "nice.csv"), NiceCsv);
  ASSERT_NO_FATAL_FAILURE(StartAtMenu(desks.First, StopAtLock(1)));
  ASSERT_NO_FATAL_FAILURE(OpenForm(desks.First));
  Type(desks.First, Keys(Rome));
  ASSERT_TRUE(WaitForStopped(desks.First));  // holding the end of the base
  ASSERT_TRUE(Start(desks.Second, Import()));
  EXPECT_EQ(WaitForExit(desks.Second, 500ms).How, ExitStatus::Kind::Running);
  // Ended by the signal where it waits to read the base, or with the
  // import's own message where it waits to add.
  SendSignal(desks.Second, SIGTERM);
  const ExitStatus ended = WaitForExit(desks.Second, 2000ms);
  EXPECT_TRUE(ended == KilledBy(SIGTERM) ||
              (ended == Exited(1) && ScreenContains(desks.Second, "nothing imported")))
      << testing::PrintToString(ended) << "; " << ScreenText(desks.Second);
  SendSignal(desks.First, SIGKILL);
  EXPECT_EQ(WaitForExit(desks.First), KilledBy(SIGKILL));
  EXPECT_EQ(ReadFile(desks.BasePath), BaseBytes({Berlin}));
}

// A repair holds the whole base: it waits for a booking under way, and the
// booking's seat is never written into a base being cut.
TEST(ManyDesks, RepairWaitsForABookingUnderWay) {
  TwoDesks desks;
  const std::string piece(10, '\x4d');
  WriteFile(desks.BasePath, Base(3) + piece);
  ASSERT_NO_FATAL_FAILURE(StartAtMenu(desks.First, StopAtLock(1)));
  ASSERT_NO_FATAL_FAILURE(AnswerUpToSeat(desks.First, Ann));
  AnswerSeat(desks.First, Ann);
  ASSERT_TRUE(WaitForStopped(desks.First));  // holding its claim on the plane
  StartOptions repair;
  repair.Program = ORVELLAN_BASE_BINARY;
  repair.Arguments = {"repair"};
  ASSERT_TRUE(Start(desks.Second, repair));
  EXPECT_EQ(WaitForExit(desks.Second, 500ms).How, ExitStatus::Kind::Running);
  EXPECT_EQ(ReadFile(desks.BasePath), Base(3) + piece);
  SendSignal(desks.First, SIGKILL);
  EXPECT_EQ(WaitForExit(desks.First), KilledBy(SIGKILL));
  EXPECT_EQ(WaitForExit(desks.Second, 2000ms), Exited(0)) << ScreenText(desks.Second);
  EXPECT_EQ(ReadFile(desks.BasePath), Base(3));
}
#endif

}  // namespace
}  // namespace E2e
