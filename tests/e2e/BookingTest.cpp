// Menu choice 4: booking one ticket, the passenger log entry it appends, the
// free-seat count it lowers, and the ways a booking ends without either.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "Harness.h"
#include "Screens.h"

namespace E2e {
namespace {

// Together with its CR LF this line takes 38 bytes, the last 38 of each entry that Entry builds.
const std::string Separator = std::string(36, '-');

// The second clock is the departure, the one Entry expects in the log. The third is the sum of the
// first two, modulo a day: 2:30 + 23:45 = 26:15, so 2:15.
const Storage::PlaneRecord Berlin =
    Plane(101, "Berlin", 1850, Clock(2, 30), Clock(23, 45), Clock(2, 15), 250, 120);
// The usual target of a booking. Its three free seats become two, so expectations elsewhere read
// WithSeat(base, index, 2).
const Storage::PlaneRecord Lisbon =
    Plane(512, "Lisbon", 2750, Clock(3, 0), Clock(7, 45), Clock(10, 45), 310, 3);
const Storage::PlaneRecord Rio =
    Plane(900, "Rio de Janeiro", 9000, Clock(11, 5), Clock(9, 0), Clock(20, 5), 1200, 40);

// The destination is a length byte followed by its characters. With text from byte 3 and a
// capacity of 20, the characters take bytes 3 to 22 of the record.
constexpr std::size_t DestinationLengthOffset = 2;
constexpr std::size_t DestinationTextOffset = 3;

std::string Bytes(const Storage::PlaneRecord& record) { return BaseBytes({record}); }

// A record whose 20 destination bytes go on past its text, as a base written
// by something else may hold them; a booking must keep them.
std::string WithBytesAfterDestination(const Storage::PlaneRecord& record) {
  // The loop starts just past the used text and fills the rest of the field with bytes that differ
  // from each other. For Lisbon (length 6) it writes bytes 9 to 22 with 0xa9 to 0xb6. A
  // destination of 20 characters leaves nothing to fill.
  std::string bytes = Bytes(record);
  for (std::size_t i = DestinationTextOffset + record.Destination.Length;
       i < DestinationTextOffset + Storage::DestinationCapacity; ++i)
    bytes[i] = static_cast<char>(0xa0 + i);
  return bytes;
}

// The base as it must be after a booking: one record's seat count replaced.
std::string WithSeat(std::string base, std::size_t index, std::uint16_t seat) {
  // The index counts records from 0, and the base has no header before the first one, so the
  // record's start is index times the record size.
  const std::size_t at = index * Storage::RecordSize + Storage::SeatOffset;
  // The count is stored low byte first: 255 becomes ff 00 and 65534 becomes fe ff. The base is a
  // copy, so the caller still has the bytes from before the booking to compare with.
  base[at] = static_cast<char>(seat & 0xff);
  base[at + 1] = static_cast<char>(seat >> 8);
  return base;
}

// Builds the exact bytes one booking appends: six labelled lines and the separator, each ended by
// CR LF. The plane number and the departure are passed as text, so a test states their expected
// form, such as 07:45, itself.
std::string Entry(std::string_view name, std::string_view passport, std::string_view number,
                  std::string_view destination, std::string_view departure,
                  std::string_view seat) {
  std::string entry;
  // Each element is a std::string, since append returns a reference to its string, so the list is
  // an initializer_list of strings that lives as long as the loop. The views look into those
  // copies. A list of string_view elements would instead point at temporaries gone before the
  // first turn.
  for (const std::string_view line :
       {std::string("Name: ").append(name), std::string("Passport number: ").append(passport),
        std::string("Plane number: ").append(number),
        std::string("Destination: ").append(destination),
        std::string("Departure: ").append(departure), std::string("Seat: ").append(seat),
        Separator})
    entry.append(line).append("\r\n");
  return entry;
}

// A row as the screen gives it: trailing blanks trimmed.
std::string Shown(std::string row) {
  // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased. "Name: " with nothing typed becomes "Name:".
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// Takes rows by value, so the caller's screen is left alone and a temporary such as MenuScreen()
// can be extended.
std::vector<std::string> Concat(std::vector<std::string> rows,
                                const std::vector<std::string>& more) {
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

// Menu rows 1-9, an empty row 10, the prompt on row 11 with what was typed.
std::vector<std::string> PromptScreen(const std::string& typed) {
  // With nothing typed the prompt loses its trailing blank here, though the cursor still stands
  // after it: 20 characters of prompt put it in column 21, where AskForPlane waits for it.
  return Concat(MenuScreen(), {"", Shown("Enter plane number: " + typed)});
}

// The seven rows of a finished booking. There is no success message among them, so the pause on
// row 7 is the sign that the booking went through.
std::vector<std::string> BookedScreen(const std::string& name, const std::string& passport,
                                      const std::string& seat) {
  return {"Personal data", "", Shown("Name: " + name), Shown("Passport number: " + passport),
          Shown("Seat: " + seat), "", PauseText};
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// One test's session with the paths of the base and the log in its folder. The session has to stay
// the first member, because members are initialised in declaration order and both paths are made
// from it.
struct Desk {
  Session session;
  std::string BasePath = PathIn(session, "vorla.dat");
  std::string LogPath = PathIn(session, "vorla.txt");
};

// The base, and the log if there is to be one, must be written before this call. The ASSERT macros
// return from the enclosing function, so this helper and those below that use them return void.
void StartAtMenu(Session& session, const StartOptions& options = {}) {
  ASSERT_TRUE(Start(session, options));
  ASSERT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
}

// Menu key 4, then the plane number and Enter.
void AskForPlane(Session& session, const std::string& number) {
  // The menu acts on the key alone, so no Enter follows. The number is held back until the prompt
  // is there with its cursor.
  Type(session, "4");
  ASSERT_TRUE(WaitForScreen(session, PromptScreen(""), {21, 11}));
  // What comes next differs by test (the fields, a refusal or a stop), so the caller waits for it.
  Type(session, number + "\r");
}

// The three fields typed, each once the cursor waits after its prompt (a
// long answer can wrap into the row below it, so rows are not compared).
void TypeFields(Session& session, const std::string& name, const std::string& passport,
                const std::string& seat) {
  // The columns follow from the prompts: "Name: " and "Seat: " have 6 characters, giving column 7,
  // and "Passport number: " has 17, giving column 18.
  ASSERT_TRUE(WaitForScreen(session, {"Personal data", "", "Name:"}, {7, 3}));
  Type(session, name + "\r");
  ASSERT_TRUE(WaitForCursor(session, {18, 4}));
  Type(session, passport + "\r");
  ASSERT_TRUE(WaitForCursor(session, {7, 5}));
  // Returns without waiting for the result, because the same three answers also lead to the stop
  // in BookingFullDisk.
  Type(session, seat + "\r");
}

// One whole booking; returns when the shell's pause is shown.
void Book(Session& session, const std::string& number, const std::string& name,
          const std::string& passport, const std::string& seat) {
  // Callers read the log and the base as soon as this returns, so they depend on both files being
  // written by the time the pause appears.
  AskForPlane(session, number);
  TypeFields(session, name, passport, seat);
  ASSERT_TRUE(WaitForScreen(session, BookedScreen(name, passport, seat), {26, 7}));
}

// Offsets of the lines of a text whose lines end in CR LF.
std::vector<std::size_t> LineStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  // When the text ends in CR LF, the position reaches its size and the loop ends without adding a
  // start for an empty last line: "a\r\nb\r\n" gives 0 and 3. A last line without an end is still
  // listed, then the search stops.
  for (std::size_t at = 0; at < text.size();) {
    starts.push_back(at);
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return starts;
}

TEST(Booking, WorkedExampleLogs151BytesAndLowersOnlyTheSeatBytes) {
  Desk desk;
  // The booked record stands between two others, so a wrong index or a write past the record would
  // change bytes that the comparison of the whole base covers.
  const std::string base = Bytes(Berlin) + WithBytesAfterDestination(Lisbon) + Bytes(Rio);
  WriteFile(desk.BasePath, base);
  StartAtMenu(desk.session);
  AskForPlane(desk.session, "512");
  TypeFields(desk.session, "Ann Smith", "X0001234", "14C");
  // No confirmation: the three answers stay, and the pause follows one row down.
  ASSERT_TRUE(WaitForScreen(desk.session, BookedScreen("Ann Smith", "X0001234", "14C"), {26, 7}));

  const std::string log = ReadFile(desk.LogPath);
  EXPECT_EQ(log, "Name: Ann Smith\r\n"
                 "Passport number: X0001234\r\n"
                 "Plane number: 512\r\n"
                 "Destination: Lisbon\r\n"
                 "Departure: 07:45\r\n"
                 "Seat: 14C\r\n" +
                     Separator + "\r\n");
  EXPECT_EQ(log.size(), 151u);
  // Each step is a line's length plus 2: "Name: Ann Smith" has 15 characters, so the next line
  // starts at 17. The separator starts at 113, and 113 + 38 = 151.
  EXPECT_EQ(LineStarts(log), (std::vector<std::size_t>{0, 17, 44, 63, 84, 102, 113}));
  // Comparing every byte also shows that the filler after "Lisbon" came through the rewriting of
  // the record.
  EXPECT_EQ(ReadFile(desk.BasePath), WithSeat(base, 1, 2));

  // Any leftover of the dialogue would show here, since the whole menu screen has to return.
  Type(desk.session, " ");
  EXPECT_TRUE(WaitForScreen(desk.session, MenuScreen(), {1, 10}));
}

// Past index 32,767 a 16-bit index would wrap and book another plane.
TEST(Booking, PlaneAtIndex35000OfA40000RecordBaseIsBookedItself) {
  Desk desk;
  std::string base;
  // Numbers run from 1, so number 35001 is at index 35000. As a signed 16-bit value that index
  // would be 35000 - 65536 = -30536. The counter stops at 40000, within the range of its unsigned
  // type.
  for (std::uint16_t i = 0; i < 40000; ++i)
    base += Bytes(Plane(static_cast<std::uint16_t>(i + 1), "Filler", 1, Clock(1, 0), Clock(2, 0),
                        Clock(3, 0), 4, 7));
  WriteFile(desk.BasePath, base);
  StartAtMenu(desk.session);
  Book(desk.session, "35001", "Ann Smith", "X0001234", "14C");
  EXPECT_EQ(ReadFile(desk.LogPath), Entry("Ann Smith", "X0001234", "35001", "Filler", "02:00", "14C"));
  // Seven seats in every record, so whichever plane was lowered, the position of the changed byte
  // tells which.
  EXPECT_EQ(ReadFile(desk.BasePath), WithSeat(base, 35000, 6));
}

// The free seats in the record before a booking and the count expected after it.
struct SeatCount {
  std::uint16_t Before;
  std::uint16_t After;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SeatCount. Without it a failed case would show the raw bytes of the value.
void PrintTo(const SeatCount& count, std::ostream* out) {
  *out << count.Before << " to " << count.After;
}

class BookingSeatCount : public testing::TestWithParam<SeatCount> {};

TEST_P(BookingSeatCount, IsLoweredByExactlyOne) {
  Desk desk;
  // A copy of Lisbon with another count, so only the seat field varies between the cases.
  Storage::PlaneRecord plane = Lisbon;
  plane.Seat = GetParam().Before;
  const std::string base = Bytes(Berlin) + Bytes(plane);
  WriteFile(desk.BasePath, base);
  StartAtMenu(desk.session);
  Book(desk.session, "512", "Ann", "P1", "1A");
  EXPECT_EQ(ReadFile(desk.BasePath), WithSeat(base, 1, GetParam().After));
}

// 3 to 2 is the plain case and 1 to 0 uses up the last seat. 256 to 255 borrows from the high byte
// (00 01 becomes ff 00), and 65535 to 65534 fails if the count is handled as a signed 16-bit
// value.
INSTANTIATE_TEST_SUITE_P(Counts, BookingSeatCount,
                         testing::Values(SeatCount{3, 2}, SeatCount{1, 0}, SeatCount{256, 255},
                                         SeatCount{65535, 65534}),
                         [](const testing::TestParamInfo<SeatCount>& info) {
                           // GoogleTest allows only letters, digits and underscores in a case name
                           // and needs each to be unique, which holds while no two cases share a
                           // Before.
                           return "From" + std::to_string(info.param.Before);
                         });

// The second attempt runs in the same session, so the refusal has to come from the count the first
// booking stored.
TEST(Booking, LastSeatIsBookedThenThePlaneIsRefused) {
  Desk desk;
  Storage::PlaneRecord plane = Lisbon;
  plane.Seat = 1;
  const std::string base = Bytes(plane);
  WriteFile(desk.BasePath, base);
  StartAtMenu(desk.session);
  Book(desk.session, "512", "Ann", "P1", "1A");
  Type(desk.session, " ");
  ASSERT_TRUE(WaitForScreen(desk.session, MenuScreen(), {1, 10}));
  AskForPlane(desk.session, "512");
  EXPECT_TRUE(WaitForScreen(desk.session,
                            {"Sorry, all tickets for the plane are booked", "", PauseText},
                            {26, 3}));
  // One entry and a count of 0: the refused attempt added nothing and did not wrap the count to
  // 65535.
  EXPECT_EQ(ReadFile(desk.LogPath), Entry("Ann", "P1", "512", "Lisbon", "07:45", "1A"));
  EXPECT_EQ(ReadFile(desk.BasePath), WithSeat(base, 0, 0));
}

// An existing log with a mark at its end would be cut if it were opened.
const std::string LogEndingInMark = "Name: Old\r\n\x1a";

// The parameter says whether a log is there before the booking.
class BookingFullPlane : public testing::TestWithParam<bool> {};

// The refusal starts on row 1, so the menu and the plane prompt are gone by then. An absent plane
// is answered below the prompt instead.
TEST_P(BookingFullPlane, IsRefusedOnAClearedScreenAndNoFileChanges) {
  Desk desk;
  const bool logExists = GetParam();
  Storage::PlaneRecord plane = Lisbon;
  plane.Seat = 0;
  const std::string base = Bytes(Berlin) + Bytes(plane);
  WriteFile(desk.BasePath, base);
  if (logExists) WriteFile(desk.LogPath, LogEndingInMark);
  StartAtMenu(desk.session);
  AskForPlane(desk.session, "512");
  EXPECT_TRUE(WaitForScreen(desk.session,
                            {"Sorry, all tickets for the plane are booked", "", PauseText},
                            {26, 3}));
  EXPECT_EQ(ReadFile(desk.BasePath), base);
  if (logExists) {
    // The mark must still be the last byte, which shows that the refusal came before the log was
    // opened for appending.
    EXPECT_EQ(ReadFile(desk.LogPath), LogEndingInMark);
  } else {
    EXPECT_FALSE(Exists(desk.LogPath));
  }
  Type(desk.session, " ");
  EXPECT_TRUE(WaitForScreen(desk.session, MenuScreen(), {1, 10}));
}

INSTANTIATE_TEST_SUITE_P(Log, BookingFullPlane, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Existing" : "None");
                         });

// 513 differs from Lisbon's 512 only in the low byte, so a comparison of the high byte alone would
// find a plane. The message follows the prompt: row 12, an empty row, then the pause on row 14.
TEST(Booking, AbsentPlaneIsRefusedBelowTheNumberAndNoFileChanges) {
  Desk desk;
  const std::string base = Bytes(Berlin) + Bytes(Lisbon);
  WriteFile(desk.BasePath, base);
  WriteFile(desk.LogPath, LogEndingInMark);
  StartAtMenu(desk.session);
  AskForPlane(desk.session, "513");
  EXPECT_TRUE(WaitForScreen(desk.session,
                            Concat(PromptScreen("513"), {"Sorry, no such plane", "", PauseText}),
                            {26, 14}));
  EXPECT_EQ(ReadFile(desk.BasePath), base);
  EXPECT_EQ(ReadFile(desk.LogPath), LogEndingInMark);
}

// Number 0 is what a record of zero bytes would hold, so a search that compared a blank buffer
// after reading nothing would find a plane here.
TEST(Booking, EmptyBaseHasNoSuchPlaneAndNoLogIsCreated) {
  Desk desk;
  WriteFile(desk.BasePath, "");
  StartAtMenu(desk.session);
  AskForPlane(desk.session, "0");
  EXPECT_TRUE(WaitForScreen(desk.session,
                            Concat(PromptScreen("0"), {"Sorry, no such plane", "", PauseText}),
                            {26, 14}));
  EXPECT_FALSE(Exists(desk.LogPath));
}

// A case name and the number as typed at the prompt. They are separate because a minus sign is not
// allowed in a test name.
struct TypedNumber {
  const char* Name;
  const char* Typed;
};

void PrintTo(const TypedNumber& number, std::ostream* out) { *out << number.Typed; }

class BookingPlaneNumber : public testing::TestWithParam<TypedNumber> {};

// Only the low 16 bits of the typed number count; the log holds the record's.
TEST_P(BookingPlaneNumber, OutsideTheFieldBooksThePlaneOfItsLow16Bits) {
  Desk desk;
  const std::string base = Bytes(Berlin) + Bytes(Lisbon);
  WriteFile(desk.BasePath, base);
  StartAtMenu(desk.session);
  Book(desk.session, GetParam().Typed, "Ann", "P1", "1A");
  // The log must say 512, not what was typed, in each of these cases.
  EXPECT_EQ(ReadFile(desk.LogPath), Entry("Ann", "P1", "512", "Lisbon", "07:45", "1A"));
  EXPECT_EQ(ReadFile(desk.BasePath), WithSeat(base, 1, 2));
}

// Each comes to 512 modulo 65536: 66048 - 65536 = 512, -65024 + 65536 = 512, and 2147418624 =
// 32767 * 65536 + 512, which still fits a signed 32-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Numbers, BookingPlaneNumber,
    testing::Values(TypedNumber{"Plus65536", "66048"}, TypedNumber{"Minus65024", "-65024"},
                    TypedNumber{"PlusManyTimes65536", "2147418624"}),
    [](const testing::TestParamInfo<TypedNumber>& info) { return std::string(info.param.Name); });

// Both records carry number 7 but differ in destination, departure and seats, so the log and the
// base each show which was taken. Oslo goes from 5 to 4 and Rome keeps its 9.
TEST(Booking, OfTwoRecordsWithOneNumberTheFirstIsBooked) {
  Desk desk;
  const Storage::PlaneRecord oslo =
      Plane(7, "Oslo", 1200, Clock(2, 0), Clock(6, 5), Clock(8, 5), 150, 5);
  const Storage::PlaneRecord rome =
      Plane(7, "Rome", 1900, Clock(3, 0), Clock(9, 30), Clock(12, 30), 200, 9);
  const std::string base = Bytes(Berlin) + Bytes(oslo) + Bytes(rome);
  WriteFile(desk.BasePath, base);
  StartAtMenu(desk.session);
  Book(desk.session, "7", "Ann", "P1", "1A");
  EXPECT_EQ(ReadFile(desk.LogPath), Entry("Ann", "P1", "7", "Oslo", "06:05", "1A"));
  EXPECT_EQ(ReadFile(desk.BasePath), WithSeat(base, 1, 4));
}

TEST(Booking, EmptyFieldIsAskedAgainInPlaceAndNotLogged) {
  Desk desk;
  WriteFile(desk.BasePath, Bytes(Lisbon));
  StartAtMenu(desk.session);
  AskForPlane(desk.session, "512");
  ASSERT_TRUE(WaitForScreen(desk.session, {"Personal data", "", "Name:"}, {7, 3}));
  // Enter alone on each field: had it been taken, the next line would fill
  // the next field and the rows would come out shifted.
  Type(desk.session, "\r\rAnn\r");
  ASSERT_TRUE(WaitForScreen(desk.session, {"Personal data", "", "Name: Ann", "Passport number:"},
                            {18, 4}));
  // The passport and the seat are checked in the same way, so each of the three fields has to
  // repeat its own question.
  Type(desk.session, "\rP1\r");
  ASSERT_TRUE(WaitForScreen(
      desk.session, {"Personal data", "", "Name: Ann", "Passport number: P1", "Seat:"}, {7, 5}));
  // An empty log is accepted at this point, as it may be opened before the questions; any text in
  // it is a failure. The existence test comes first so that a missing log is not read.
  EXPECT_FALSE(Exists(desk.LogPath) && !ReadFile(desk.LogPath).empty())
      << "the log was written before the entry was complete";
  Type(desk.session, "\r\r1A\r");
  EXPECT_TRUE(WaitForScreen(desk.session, BookedScreen("Ann", "P1", "1A"), {26, 7}));
  EXPECT_EQ(ReadFile(desk.LogPath), Entry("Ann", "P1", "512", "Lisbon", "07:45", "1A"));
}

// The answers for one booking. Only the name has a separate logged form, because the passport and
// the seat in these cases are the same bytes in both encodings.
struct Fields {
  const char* Name;
  std::string TypedName;
  std::string TypedPassport;
  std::string TypedSeat;
  std::string LoggedName;  // the log's code page bytes
};

void PrintTo(const Fields& fields, std::ostream* out) { *out << fields.Name; }

class BookingFields : public testing::TestWithParam<Fields> {};

TEST_P(BookingFields, AreLoggedExactlyAsTyped) {
  Desk desk;
  WriteFile(desk.BasePath, Bytes(Lisbon));
  StartAtMenu(desk.session);
  AskForPlane(desk.session, "512");
  TypeFields(desk.session, GetParam().TypedName, GetParam().TypedPassport, GetParam().TypedSeat);
  // Only the pause row is compared: a long name wraps over the rows below it, and a Cyrillic one
  // is not the same bytes on the screen and in the log.
  ASSERT_TRUE(WaitForRow(desk.session, 7, PauseText));
  EXPECT_EQ(ReadFile(desk.LogPath), Entry(GetParam().LoggedName, GetParam().TypedPassport, "512",
                                          "Lisbon", "07:45", GetParam().TypedSeat));
}

// Blanks count as an answer and are kept, unlike an empty line, which is asked again. The Cyrillic
// name is 21 bytes as UTF-8 and 11 in the log, one for each character.
INSTANTIATE_TEST_SUITE_P(
    Texts, BookingFields,
    testing::Values(Fields{"BlanksOnly", " ", "   ", "  ", " "},
                    Fields{"BlanksAroundText", "  Ann  ", " P1", "1A ", "  Ann  "},
                    // Typed as UTF-8, stored as code page 866.
                    Fields{"CyrillicName", "Иван Петров", "P1", "1A",
                           "\x88\xa2\xa0\xad \x8f\xa5\xe2\xe0\xae\xa2"},
                    // The longest line the console takes: 126 characters.
                    Fields{"LongestName", std::string(126, 'n'), "P1", "1A",
                           std::string(126, 'n')}),
    [](const testing::TestParamInfo<Fields>& info) { return std::string(info.param.Name); });

// A record given as raw bytes, so that its length byte can disagree with its text, and the
// destination the log should show for it.
struct Destination {
  const char* Name;
  std::string RecordBytes;  // the whole record
  std::string Logged;
};

void PrintTo(const Destination& destination, std::ostream* out) { *out << destination.Name; }

Destination DestinationCase(const char* name, std::string_view text, std::uint8_t lengthByte,
                            std::string logged) {
  Storage::PlaneRecord plane = Lisbon;
  Text::Assign(plane.Destination, text);
  // The filler is laid out by the true length of the text, so this has to come before the length
  // byte is replaced. With the empty text, bytes 3 to 22 are all filler, and any of them reaching
  // the log would show.
  std::string bytes = WithBytesAfterDestination(plane);
  bytes[DestinationLengthOffset] = static_cast<char>(lengthByte);
  return {name, bytes, std::move(logged)};
}

class BookingDestination : public testing::TestWithParam<Destination> {};

TEST_P(BookingDestination, IsLoggedWithAtMost20CharactersAndKeptInTheRecord) {
  Desk desk;
  const std::string base = Bytes(Berlin) + GetParam().RecordBytes;
  WriteFile(desk.BasePath, base);
  StartAtMenu(desk.session);
  Book(desk.session, "512", "Ann", "P1", "1A");
  EXPECT_EQ(ReadFile(desk.LogPath), Entry("Ann", "P1", "512", GetParam().Logged, "07:45", "1A"));
  // The expected base still has the odd length byte, so a booking that corrected 25 or 255 to 20
  // in the record would fail.
  EXPECT_EQ(ReadFile(desk.BasePath), WithSeat(base, 1, 2));
}

// A length of 25 or 255 taken at its word would run on into the fields after the destination and
// put their bytes in the log.
INSTANTIATE_TEST_SUITE_P(
    Records, BookingDestination,
    testing::Values(DestinationCase("Empty", "", 0, ""),
                    DestinationCase("TwentyCharacters", "Ciudad de Guatemala!", 20,
                                    "Ciudad de Guatemala!"),
                    // A length byte past the field: the 20 characters and no more.
                    DestinationCase("LengthByte25", "Ciudad de Guatemala!", 25,
                                    "Ciudad de Guatemala!"),
                    DestinationCase("LengthByte255", "Ciudad de Guatemala!", 255,
                                    "Ciudad de Guatemala!")),
    [](const testing::TestParamInfo<Destination>& info) { return std::string(info.param.Name); });

// A log as it was before the booking and the part that must remain. When Exists is false no file
// is written, which differs from an empty file.
struct ExistingLog {
  const char* Name;
  bool Exists;
  std::string Before;
  std::string Kept;  // what stays in front of the new entry
};

void PrintTo(const ExistingLog& log, std::ostream* out) { *out << log.Name; }

// Built while the program's static objects are initialised, from Separator by way of Entry. It
// must stay below Separator, since objects in one source file are initialised in the order of
// their definitions.
const std::string OldEntry = Entry("Old", "P0", "101", "Berlin", "23:45", "9F");

class BookingAppend : public testing::TestWithParam<ExistingLog> {};

// Two steps shape the kept part: marks at the very end go, then CR LF is added if the last line
// has no end. So "abc" with three marks becomes "abc\r\n" and then the entry, while an entry ended
// by 300 marks needs no added line end.
TEST_P(BookingAppend, PutsTheEntryAtTheEndOrAtItsTrailingMarks) {
  Desk desk;
  WriteFile(desk.BasePath, Bytes(Lisbon));
  if (GetParam().Exists) WriteFile(desk.LogPath, GetParam().Before);
  StartAtMenu(desk.session);
  Book(desk.session, "512", "Ann", "P1", "1A");
  EXPECT_EQ(ReadFile(desk.LogPath),
            GetParam().Kept + Entry("Ann", "P1", "512", "Lisbon", "07:45", "1A"));
}

// A mark (26) ends the text only where nothing but marks follow it; one
// with text after it is data, kept in front of the new entry.
INSTANTIATE_TEST_SUITE_P(
    Logs, BookingAppend,
    testing::Values(
        ExistingLog{"None", false, "", ""}, ExistingLog{"Empty", true, "", ""},
        ExistingLog{"OneEntry", true, OldEntry, OldEntry},
        ExistingLog{"LastByteIsMark", true, OldEntry + "\x1a", OldEntry},
        ExistingLog{"ManyMarksAtTheEnd", true, OldEntry + std::string(300, '\x1a'), OldEntry},
        ExistingLog{"MarkThenText", true, OldEntry + "\x1a" "after\x1a" "more",
                    OldEntry + "\x1a" "after\x1a" "more\r\n"},
        // A log cut inside a line: the entry begins on a line of its own.
        ExistingLog{"NoLineEndAtTheEnd", true, "abc", "abc\r\n"},
        ExistingLog{"NoLineEndBeforeTheMarks", true, "abc\x1a\x1a\x1a", "abc\r\n"},
        ExistingLog{"MarkFirstOf128", true, "\x1a" + std::string(127, 'x'),
                    "\x1a" + std::string(127, 'x') + "\r\n"},
        ExistingLog{"MarkEarlyAndLate", true,
                    "a\x1a" + std::string(200, 'x') + "\x1a" "z",
                    "a\x1a" + std::string(200, 'x') + "\x1a" "z\r\n"}),
    [](const testing::TestParamInfo<ExistingLog>& info) { return std::string(info.param.Name); });

TEST(Booking, TwoBookingsLogTwoEntriesInOrder) {
  Desk desk;
  const std::string base = Bytes(Berlin) + Bytes(Lisbon);
  WriteFile(desk.BasePath, base);
  StartAtMenu(desk.session);
  Book(desk.session, "512", "Ann", "P1", "1A");
  Type(desk.session, " ");
  ASSERT_TRUE(WaitForScreen(desk.session, MenuScreen(), {1, 10}));
  // The second booking takes an earlier record than the first, so the search has to start again
  // from the beginning of the base.
  Book(desk.session, "101", "Bob", "P2", "2B");
  EXPECT_EQ(ReadFile(desk.LogPath), Entry("Ann", "P1", "512", "Lisbon", "07:45", "1A") +
                                        Entry("Bob", "P2", "101", "Berlin", "23:45", "2B"));
  // The inner call lowers Lisbon at index 1 from 3 to 2, the outer one Berlin at index 0 from 120
  // to 119.
  EXPECT_EQ(ReadFile(desk.BasePath), WithSeat(WithSeat(base, 1, 2), 0, 119));
}

// Where in the dialogue the program is ended.
enum class Field { Name, Passport, Seat };

// One way to end the program: the signal, the field being typed when it arrives, and whether a log
// was there before.
struct EarlyEnd {
  const char* Name;
  int Signal;
  Field During;
  bool LogExists;
};

void PrintTo(const EarlyEnd& end, std::ostream* out) { *out << end.Name; }

class BookingEndedEarly : public testing::TestWithParam<EarlyEnd> {};

TEST_P(BookingEndedEarly, LeavesLogAndBaseAsTheyWere) {
  Desk desk;
  const std::string base = Bytes(Berlin) + Bytes(Lisbon);
  WriteFile(desk.BasePath, base);
  if (GetParam().LogExists) WriteFile(desk.LogPath, LogEndingInMark);
  StartAtMenu(desk.session);
  AskForPlane(desk.session, "512");
  ASSERT_TRUE(WaitForScreen(desk.session, {"Personal data", "", "Name:"}, {7, 3}));
  // Half a field typed, the ones before it complete.
  switch (GetParam().During) {
    case Field::Name:
      // No Enter follows the half field. Waiting for its echo makes sure the program has reached
      // this field; a signal sent straight after the typing could arrive while an earlier one is
      // still open.
      Type(desk.session, "Ann Sm");
      ASSERT_TRUE(WaitForRow(desk.session, 3, "Name: Ann Sm"));
      break;
    case Field::Passport:
      Type(desk.session, "Ann Smith\rX000");
      ASSERT_TRUE(WaitForRow(desk.session, 4, "Passport number: X000"));
      break;
    case Field::Seat:
      Type(desk.session, "Ann Smith\rX0001234\r14");
      ASSERT_TRUE(WaitForRow(desk.session, 5, "Seat: 14"));
      break;
  }
  SendSignal(desk.session, GetParam().Signal);
  // Each of the three signals must lead to an orderly exit with status 255, not to death by the
  // signal.
  EXPECT_EQ(WaitForExit(desk.session), Exited(255)) << ScreenText(desk.session);
  EXPECT_FALSE(ScreenContains(desk.session, "Runtime error")) << ScreenText(desk.session);
  EXPECT_EQ(ReadFile(desk.BasePath), base);
  if (GetParam().LogExists) {
    // The old log keeps its trailing mark as well, so nothing may be cut from it before the entry
    // is complete.
    EXPECT_EQ(ReadFile(desk.LogPath), LogEndingInMark);
  } else if (Exists(desk.LogPath)) {
    EXPECT_EQ(ReadFile(desk.LogPath), "");  // created by this booking, left empty
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, BookingEndedEarly,
    testing::Values(EarlyEnd{"BreakDuringName", SIGINT, Field::Name, true},
                    EarlyEnd{"BreakDuringNameNewLog", SIGINT, Field::Name, false},
                    EarlyEnd{"HangUpDuringPassport", SIGHUP, Field::Passport, true},
                    EarlyEnd{"TermDuringSeat", SIGTERM, Field::Seat, true},
                    EarlyEnd{"TermDuringSeatNewLog", SIGTERM, Field::Seat, false}),
    [](const testing::TestParamInfo<EarlyEnd>& info) { return std::string(info.param.Name); });

// The echo stands directly after the typed text, and the cursor moves to the start of the next row
// before the program ends.
TEST(Booking, BreakEchoesAtTheCursorOfTheField) {
  Desk desk;
  WriteFile(desk.BasePath, Bytes(Lisbon));
  StartAtMenu(desk.session);
  AskForPlane(desk.session, "512");
  ASSERT_TRUE(WaitForScreen(desk.session, {"Personal data", "", "Name:"}, {7, 3}));
  Type(desk.session, "Ann");
  ASSERT_TRUE(WaitForRow(desk.session, 3, "Name: Ann"));
  SendSignal(desk.session, SIGINT);
  EXPECT_EQ(WaitForExit(desk.session), Exited(255));
  EXPECT_TRUE(WaitForScreen(desk.session, {"Personal data", "", "Name: Ann^C"}, {1, 4}));
}

// The ways the log is made impossible to open for writing.
enum class LogFault { ReadOnly, ReadOnlyAsRoot, Directory };

// A fault with the stop code and the system's text it must give. Code is checked twice, in the
// message on the screen and in the exit status.
struct UnusableLog {
  const char* Name;
  LogFault Fault;
  int Code;
  const char* Reason;  // the system's, on standard error after the message
};

void PrintTo(const UnusableLog& log, std::ostream* out) { *out << log.Name; }

class BookingUnusableLog : public testing::TestWithParam<UnusableLog> {};

TEST_P(BookingUnusableLog, StopsOnTheClearedScreenBeforePersonalData) {
  Desk desk;
  const std::string base = Bytes(Berlin) + Bytes(Lisbon);
  WriteFile(desk.BasePath, base);
  StartOptions options;
  switch (GetParam().Fault) {
    case LogFault::ReadOnly:
      WriteFile(desk.LogPath, OldEntry);
      ASSERT_EQ(chmod(desk.LogPath.c_str(), 0444), 0);
      // Root passes over permission bits, so the program has to run without privileges for the
      // mode 0444 alone to refuse it.
      options.Unprivileged = true;
      break;
    case LogFault::ReadOnlyAsRoot:  // no write bit: read-only even for root
      WriteFile(desk.LogPath, OldEntry);
      ASSERT_EQ(chmod(desk.LogPath.c_str(), 0444), 0);
      break;
    case LogFault::Directory:
      ASSERT_EQ(mkdir(desk.LogPath.c_str(), 0755), 0);
      break;
  }
  StartAtMenu(desk.session, options);
  // Plane 512 exists and has free seats, so the booking passes both refusals and gets as far as
  // the log.
  AskForPlane(desk.session, "512");
  EXPECT_TRUE(WaitForRunTimeMessage(desk.session, 1, GetParam().Code));
  EXPECT_EQ(WaitForExit(desk.session), Exited(GetParam().Code)) << ScreenText(desk.session);
  EXPECT_EQ(Row(desk.session, 2), std::string("orvellan: vorla.txt: ") + GetParam().Reason)
      << ScreenText(desk.session);
  // An empty row 3, and no "Personal data" anywhere, show that the stop came before the passenger
  // was asked for anything.
  EXPECT_EQ(Row(desk.session, 3), "") << ScreenText(desk.session);
  EXPECT_FALSE(ScreenContains(desk.session, "Personal data")) << ScreenText(desk.session);
  EXPECT_EQ(ReadFile(desk.BasePath), base);
  // A directory has no bytes to compare, so that case is left out.
  if (GetParam().Fault != LogFault::Directory) {
    EXPECT_EQ(ReadFile(desk.LogPath), OldEntry);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BookingUnusableLog,
    testing::Values(UnusableLog{"ReadOnly", LogFault::ReadOnly, 5, "Permission denied"},
                    UnusableLog{"ReadOnlyAsRoot", LogFault::ReadOnlyAsRoot, 5, "Permission denied"},
                    UnusableLog{"Directory", LogFault::Directory, 5, "Is a directory"}),
    [](const testing::TestParamInfo<UnusableLog>& info) { return std::string(info.param.Name); });

// A log and how far it may grow before writing fails. The limit on file size stands in for a full
// disk.
struct FullDisk {
  const char* Name;
  bool LogExists;
  std::string Before;
  rlim_t Room;  // bytes the limit allows past the log's size
};

void PrintTo(const FullDisk& disk, std::ostream* out) { *out << disk.Name; }

class BookingFullDisk : public testing::TestWithParam<FullDisk> {};

TEST_P(BookingFullDisk, StopsWith101AndLeavesLogAndBaseAsTheyWere) {
  Desk desk;
  const std::string base = Bytes(Berlin) + Bytes(Lisbon);
  WriteFile(desk.BasePath, base);
  if (GetParam().LogExists) WriteFile(desk.LogPath, GetParam().Before);
  StartOptions options;
  // OldEntry is 138 bytes, so with a Room of 10 the limit is 148. The new entry needs 151 bytes,
  // so it cannot fit in any of the cases, and part of it may have been written before the failure.
  options.FileSizeLimit = GetParam().Before.size() + GetParam().Room;
  StartAtMenu(desk.session, options);
  AskForPlane(desk.session, "512");
  TypeFields(desk.session, "Ann Smith", "X0001234", "14C");
  // The stop comes at the close, after the seat's line end.
  EXPECT_TRUE(WaitForRunTimeMessage(desk.session, 6, 101));
  EXPECT_EQ(WaitForExit(desk.session), Exited(101)) << ScreenText(desk.session);
  EXPECT_TRUE(RowsAre(desk.session, 1,
                      {"Personal data", "", "Name: Ann Smith", "Passport number: X0001234",
                       "Seat: 14C"}));
  // The seat count must not be lowered until the entry is in the log, or a failed booking would
  // cost the plane a seat.
  EXPECT_EQ(ReadFile(desk.BasePath), base);
  // For a new log Before is empty, so both no file and an empty one are accepted. A log that
  // existed must have its old bytes and size back, with no part of the entry left behind.
  if (GetParam().LogExists || Exists(desk.LogPath)) {
    EXPECT_EQ(ReadFile(desk.LogPath), GetParam().Before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, BookingFullDisk,
    testing::Values(FullDisk{"RoomFor10", true, OldEntry, 10},
                    FullDisk{"NoRoom", true, OldEntry, 0},
                    // The entry would cover the mark and what follows it.
                    FullDisk{"MarkInTheTail", true, OldEntry + "\x1a" + std::string(40, 'z'), 10},
                    FullDisk{"NewLog", false, "", 10}),
    [](const testing::TestParamInfo<FullDisk>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace E2e
