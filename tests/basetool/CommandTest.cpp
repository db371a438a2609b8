// The built command on files in a folder of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "BaseToolHarness.h"

namespace BaseToolTest {
namespace {

using Strings = std::vector<std::string>;

// An empty part is found in any text, so a check with one would prove nothing.
bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Adds nothing to ToolFolder but a suite name. The fixture is set up anew for each test, so no
// test sees the files of another.
class Command : public ToolFolder {};

// Help is an answer, not an error: it goes to standard output with status 0, and standard error
// stays empty.
TEST_F(Command, EveryCommandAnswersHelp) {
  for (const std::string command : {"init", "check", "repair", "export", "import", "bookings", "copy"}) {
    const RunResult result = Run({command, "--help"});
    EXPECT_EQ(result.Status, 0) << command;
    EXPECT_TRUE(Has(result.Out, "Usage: orvellan-base " + command)) << result.Out;
    EXPECT_EQ(result.Err, "");
  }
  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, "orvellan-base 1.0\n");
}

// In turn: no command, an unknown command, one name too many, an unknown format, a missing file
// name and an unknown option. Status 2 sets a wrong command line apart from a command that ran and
// failed, which gives 1 in most tests here.
TEST_F(Command, BadArgumentsGiveOneLineAndStatusTwo) {
  for (const Strings& arguments :
       {Strings{}, Strings{"frobnicate"}, Strings{"check", "a.dat", "b.dat"},
        Strings{"export", "--format", "xml"}, Strings{"import"}, Strings{"init", "--force"}}) {
    const RunResult result = Run(arguments);
    EXPECT_EQ(result.Status, 2) << testing::PrintToString(arguments);
    EXPECT_TRUE(result.Err.starts_with("orvellan-base: ")) << result.Err;
    // Exactly one line feed: the message must not be followed by a usage text.
    EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
  }
}

// An empty name (a variable never set) is refused by what it stands for,
// not looked for as a file of no name.
TEST_F(Command, AnEmptyNameIsRefusedAsEmpty) {
  // Said names the argument as the command knows it, so for copy it also tells which of the two
  // names was empty. The status is 2, as for other bad arguments, where export of a missing file
  // gives 1.
  const struct {
    Strings Arguments;
    const char* Said;
  } cases[] = {
      {{"export", ""}, "BASE is empty"},     {{"check", ""}, "BASE is empty"},
      {{"bookings", ""}, "LOG is empty"},    {{"copy", "", "b.dat"}, "SRC is empty"},
      {{"copy", "a.dat", ""}, "DST is empty"}, {{"import", "", "a.dat"}, "FILE is empty"},
      {{"grant", "clerk1", ""}, "BASE is empty"},
  };
  for (const auto& c : cases) {
    const RunResult result = Run(c.Arguments);
    EXPECT_EQ(result.Status, 2) << testing::PrintToString(c.Arguments);
    EXPECT_TRUE(Has(result.Err, std::string("orvellan-base: ") + c.Said)) << result.Err;
    EXPECT_FALSE(Has(result.Err, "No such file")) << result.Err;
  }
}

// A base never booked has no log yet: no bookings, status 0.
TEST_F(Command, BookingsOfABaseNeverBookedAreNone) {
  // init makes the base but no log, which is the state wanted here. Without the base, bookings
  // fails with status 1, as MissingFilesAreReported shows.
  ASSERT_EQ(Run({"init"}).Status, 0);
  const RunResult csv = Run({"bookings"});
  EXPECT_EQ(csv.Status, 0) << csv.Err;
  EXPECT_EQ(csv.Out, "name,passport_number,plane_number,destination,departure,seat\r\n");
  // The notice goes to standard error, so standard output holds only the CSV header and a program
  // reading it gets a valid, empty table.
  EXPECT_TRUE(Has(csv.Err, "vorla.txt: no bookings yet")) << csv.Err;
  const RunResult json = Run({"bookings", "--format", "json"});
  EXPECT_EQ(json.Status, 0) << json.Err;
  EXPECT_EQ(json.Out, "[]\n");
}

// Nothing is in the folder, so the default names these commands fall back on are missing too.
TEST_F(Command, MissingFilesAreReported) {
  for (const Strings& arguments : {Strings{"export"}, Strings{"repair"}, Strings{"bookings"},
                                   Strings{"import", "none.csv"}}) {
    const RunResult result = Run(arguments);
    EXPECT_EQ(result.Status, 1) << arguments[0];
    EXPECT_TRUE(Has(result.Err, "No such file or directory")) << result.Err;
  }
  // check gives 1 when it has read a base and found problems, so a base it cannot read, missing or
  // a folder, has to give 2 for a script to tell the two apart.
  EXPECT_EQ(Run({"check"}).Status, 2);
  std::filesystem::create_directory(Path("dir.dat"));
  EXPECT_EQ(Run({"check", "dir.dat"}).Status, 2);
}

TEST_F(Command, InitCreatesAnEmptyBaseOnlyOnce) {
  EXPECT_EQ(Run({"init"}).Status, 0);
  ASSERT_TRUE(std::filesystem::exists(Path("vorla.dat")));
  EXPECT_EQ(std::filesystem::file_size(Path("vorla.dat")), 0u);
  // The refusal is tried on a base with a plane in it: an init that emptied the file would go
  // unnoticed on the empty vorla.dat.
  WriteFile(Path("mine.dat"), Bytes(Plane(1, "Oslo")));
  const RunResult again = Run({"init", "mine.dat"});
  EXPECT_EQ(again.Status, 1);
  EXPECT_TRUE(Has(again.Err, "mine.dat: already exists")) << again.Err;
  EXPECT_EQ(ReadFile(Path("mine.dat")), Bytes(Plane(1, "Oslo")));
}

// Destinations that test the conversions: code page letters, controls shown
// as glyphs, byte 0, quotes, commas, blanks at the ends, all 20 places.
std::string AwkwardBase() {
  // The times are given minutes first: {0, 2} is 02:00 and {15, 6} is 06:15. Plane works out the
  // arrival itself, so the records are sound even where hours pass 23, as in {5, 176}.
  std::string base;
  base += Bytes(Plane(101, "Berlin"));
  base += Bytes(Plane(312, "\x8C\xAE\xE1\xAA\xA2\xA0", {0, 2}, {15, 6}));
  base += Bytes(Plane(0, "", {0, 0}, {0, 0}));
  base += Bytes(Plane(65535, "Rio, \"RJ\" ", {59, 23}, {59, 23}));
  base += Bytes(Plane(7, " \x01\x1F\x7F\xFF", {5, 176}, {0, 0}));
  // The length is given because a string made from the literal alone would end at the zero byte.
  base += Bytes(Plane(8, std::string("a\0b", 3)));
  base += Bytes(Plane(9, "12345678901234567890"));
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  // Puts every byte value into some destination: 256 bytes in steps of 20 make 13 records,
  // numbered 1000 to 1240, the last with 16 bytes. With the seven above, the base has 20 records.
  for (std::size_t at = 0; at < all.size(); at += 20)
    base += Bytes(Plane(static_cast<std::uint16_t>(1000 + at), all.substr(at, 20)));
  return base;
}

// The comparison is of whole files, though the export has no column for the bytes behind a
// destination. It holds because Plane leaves zeros there and a sound arrival; a record with other
// bytes in those places could not be expected back.
TEST_F(Command, ExportThenImportGivesTheSameBytes) {
  const std::string base = AwkwardBase();
  WriteFile(Path("vorla.dat"), base);
  for (const std::string format : {"csv", "json"}) {
    const RunResult exported = Run({"export", "--format", format});
    ASSERT_EQ(exported.Status, 0) << exported.Err;
    WriteFile(Path("planes." + format), exported.Out);
    // init refuses a file that exists and import appends, so the copy of the first format has to
    // go before the second. In the first round there is nothing to remove, which is no error.
    std::filesystem::remove(Path("copy.dat"));
    ASSERT_EQ(Run({"init", "copy.dat"}).Status, 0);
    const RunResult imported = Run({"import", "-f", format, "planes." + format, "copy.dat"});
    EXPECT_EQ(imported.Status, 0) << imported.Err;
    EXPECT_EQ(ReadFile(Path("copy.dat")), base) << format;
  }
}

TEST_F(Command, ExportWritesTheDesksTextInUtf8) {
  WriteFile(Path("vorla.dat"), Bytes(Plane(312, "\x8C\xAE\xE1\xAA\xA2\xA0", {0, 2}, {15, 6})) +
                                   Bytes(Plane(7, "a,\"b\"", {5, 176}, {0, 0})));
  const RunResult csv = Run({"export"});
  // The second plane's arrival is 176:05 plus 00:00 with one day taken off, 176 - 24 = 152, and
  // not brought below 24 hours. Its destination has a comma and quotes, so the field is quoted and
  // each inner quote doubled.
  EXPECT_EQ(csv.Out,
            "number,destination,distance,time,departure,arrive,price,seat\r\n"
            "312,Москва,1850,02:00,06:15,08:15,250,120\r\n"
            "7,\"a,\"\"b\"\"\",1850,176:05,00:00,152:05,250,120\r\n");
  const RunResult json = Run({"export", "--format=json"});
  EXPECT_TRUE(Has(json.Out, R"({"number":312,"destination":"Москва","distance":1850,)"
                            R"("time":"02:00","departure":"06:15","arrive":"08:15",)"
                            R"("price":250,"seat":120})"))
      << json.Out;
  WriteFile(Path("empty.dat"), "");
  EXPECT_EQ(Run({"export", "-f", "json", "empty.dat"}).Out, "[]\n");
}

TEST_F(Command, ImportErrorsWriteNothing) {
  const std::string base = Bytes(Plane(1, "Oslo")) + "partial";
  WriteFile(Path("vorla.dat"), base);
  WriteFile(Path("bad.csv"),
            "number,destination,distance,time,departure,arrive,price,seat\r\n"
            "2,Rome,1,02:30,23:45,,1,1\r\n"
            "3,Zürich,1,02:30,23:45,,1,1\r\n"
            "4,Rome,1,02:30,24:60:1,,1,1\r\n");
  const RunResult result = Run({"import", "bad.csv"});
  EXPECT_EQ(result.Status, 1);
  EXPECT_TRUE(Has(result.Err, "orvellan-base: bad.csv:3:2: destination:")) << result.Err;
  EXPECT_TRUE(Has(result.Err, "orvellan-base: bad.csv:4:5: departure:")) << result.Err;
  EXPECT_TRUE(Has(result.Err, "2 errors; nothing written to vorla.dat")) << result.Err;
  EXPECT_EQ(ReadFile(Path("vorla.dat")), base);
}

// The base has one whole record of 35 bytes and a piece of 10. The new record goes to byte 35,
// covers the piece and ends the file at 70. The JSON values are those Plane fills in by default,
// which is why the expected bytes can come from it.
TEST_F(Command, ImportAppendsAfterTheLastWholeRecordOverAPartialPiece) {
  WriteFile(Path("vorla.dat"), Bytes(Plane(1, "Oslo")) + std::string(10, '\x55'));
  WriteFile(Path("new.json"),
            R"([{"number":2,"destination":"Rome","distance":1850,"time":"02:30",)"
            R"("departure":"23:45","price":250,"seat":120}])");
  const RunResult result = Run({"import", "--format", "json", "new.json"});
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(result.Out, "vorla.dat: appended 1 plane, now 2 records\n");
  EXPECT_EQ(ReadFile(Path("vorla.dat")), Bytes(Plane(1, "Oslo")) + Bytes(Plane(2, "Rome")));
}

TEST_F(Command, ImportReadsStandardInput) {
  WriteFile(Path("vorla.dat"), "");
  RunOptions options;
  // Differs from an export in several ways at once: columns in another order, no arrive column, an
  // hour of one digit and bare line feeds. Columns are therefore found by their header names, not
  // by position.
  options.Input = "destination,number,distance,time,departure,price,seat\nOslo,5,1850,2:30,23:45,250,120\n";
  EXPECT_EQ(Run({"import", "-"}, options).Status, 0);
  EXPECT_EQ(ReadFile(Path("vorla.dat")), Bytes(Plane(5, "Oslo")));
}

TEST_F(Command, AShortWritePutsTheBaseBackAsItWas) {
  const std::string base = Bytes(Plane(1, "Oslo")) + Bytes(Plane(2, "Rome"));
  WriteFile(Path("vorla.dat"), base + "piece");
  std::string planes = "number,destination,distance,time,departure,price,seat\r\n";
  for (int i = 0; i < 10; ++i) planes += std::to_string(10 + i) + ",Paris,1,02:30,23:45,1,1\r\n";
  WriteFile(Path("planes.csv"), planes);
  RunOptions options;
  // The limit is 70 + 105 + 10 = 185 bytes, while ten new planes need 420: the write stops 10
  // bytes into the fourth. Passing the limit also raises SIGXFSZ, which ends a process by default,
  // so the status 1 below shows too that the run lived to put the base back. The old file has 75
  // bytes, so restoring it stays under the limit.
  options.FileLimit = base.size() + 3 * Storage::RecordSize + 10;
  const RunResult result = Run({"import", "planes.csv"}, options);
  EXPECT_EQ(result.Status, 1);
  EXPECT_TRUE(Has(result.Err, "vorla.dat: the write came up short")) << result.Err;
  EXPECT_TRUE(Has(result.Err, "back to its 2 records, nothing imported")) << result.Err;
  // The piece the append wrote over is back too: nothing of the import is left.
  EXPECT_EQ(ReadFile(Path("vorla.dat")), base + "piece");
  EXPECT_FALSE(std::filesystem::exists(Path("vorla.dat-journal")));
}

// One case of CheckFinds. Name and Line are views, so they must be given literals or other text
// that outlives the tests. Line may be just a part of the line printed.
struct Damage {
  std::string_view Name;
  std::size_t Offset;  // in the second record
  // Written over as many bytes as it has, never inserted. A string with its own length, so that it
  // can hold zero bytes, as the repeated number does.
  std::string Bytes;
  std::string_view Line;
};

// googletest finds this by its name and shows the case by it; otherwise it would print the raw
// bytes of the struct.
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.Name; }

class CheckFinds : public ToolFolder, public ::testing::WithParamInterface<Damage> {};

// Damages the second of three records and leaves its length at 35, so the third still starts at
// byte 70 and the count stays 3. For example, 0x18 at offset 26 sets the time's hours to 24 and
// keeps its minutes, giving 24:30; 02:16 at offset 29 is one minute off 23:45 plus 02:30, which is
// 02:15 the next day. Line is looked for anywhere in the output, so further findings do not fail
// the case.
TEST_P(CheckFinds, TheDamage) {
  std::string second = Bytes(Plane(2, "Rome"));
  second.replace(GetParam().Offset, GetParam().Bytes.size(), GetParam().Bytes);
  WriteFile(Path("vorla.dat"), Bytes(Plane(1, "Oslo")) + second + Bytes(Plane(3, "Paris")));
  const RunResult result = Run({"check"});
  EXPECT_EQ(result.Status, 1);
  EXPECT_TRUE(Has(result.Out, "vorla.dat: 3 records\n")) << result.Out;
  EXPECT_TRUE(Has(result.Out, GetParam().Line)) << result.Out;
}

// Offsets: 2 the destination's length, 25 time, 27 departure, 29 arrive; minutes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFinds,
    ::testing::Values(
        Damage{"DestinationLength", 2, "\x15",
               "vorla.dat: record 2 (byte 35): destination length 21, above 20\n"},
        Damage{"TimeHours", 26, "\x18", "record 2 (byte 35): time 24:30: hours above 23\n"},
        Damage{"DepartureMinutes", 27, "\x3C", "record 2 (byte 35): departure 23:60: minutes above 59\n"},
        Damage{"ArriveBoth", 29, "\xFF\xFF", "arrive 255:255: hours above 23 and minutes above 59\n"},
        Damage{"ArriveNotTheSum", 29, std::string("\x10\x02", 2),
               "record 2 (byte 35): arrive 02:16 is not departure plus time, 02:15\n"},
        Damage{"RepeatedNumber", 0, std::string("\x01\x00", 2),
               "record 2 (byte 35): number 1 repeats record 1 (byte 0)"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.Name); });

// A piece at the end is a problem for check, though the two records before it are sound: it starts
// at 2 * 35 = 70 and alone turns the status from 0 to 1.
TEST_F(Command, CheckCleanAndPartialPiece) {
  WriteFile(Path("vorla.dat"), Bytes(Plane(1, "Oslo")) + Bytes(Plane(2, "Rome")));
  const RunResult clean = Run({"check"});
  EXPECT_EQ(clean.Status, 0);
  EXPECT_EQ(clean.Out, "vorla.dat: 2 records\nvorla.dat: no problems\n");
  WriteFile(Path("vorla.dat"), Bytes(Plane(1, "Oslo")) + Bytes(Plane(2, "Rome")) + "0123456789");
  const RunResult piece = Run({"check"});
  EXPECT_EQ(piece.Status, 1);
  EXPECT_TRUE(Has(piece.Out, "a partial record of 10 bytes at byte 70")) << piece.Out;
  EXPECT_TRUE(Has(piece.Out, "vorla.dat: 1 problem\n")) << piece.Out;
}

TEST_F(Command, RepairBacksUpAndCutsOnlyThePiece) {
  std::string odd = Bytes(Plane(2, "Rome"));
  // Above the 20 places of a destination, so check would report it. Repair mends only the end of
  // the file, and its status 0 does not mean that check finds nothing.
  odd[2] = 30;  // a length byte repair must leave alone
  const std::string whole = Bytes(Plane(1, "Oslo")) + odd;
  const std::string damaged = whole + "0123456789";
  WriteFile(Path("vorla.dat"), damaged);
  const RunResult repaired = Run({"repair"});
  EXPECT_EQ(repaired.Status, 0) << repaired.Err;
  EXPECT_TRUE(Has(repaired.Out, "copied to vorla.dat.bak")) << repaired.Out;
  EXPECT_TRUE(Has(repaired.Out, "cut a partial record of 10 bytes at byte 70")) << repaired.Out;
  EXPECT_EQ(ReadFile(Path("vorla.dat")), whole);
  EXPECT_EQ(ReadFile(Path("vorla.dat.bak")), damaged);

  // The first backup has to go, or its presence later could not tell whether the second run made
  // one.
  std::filesystem::remove(Path("vorla.dat.bak"));
  const RunResult again = Run({"repair"});
  EXPECT_EQ(again.Status, 0);
  EXPECT_EQ(again.Out, "vorla.dat: nothing to repair (2 records)\n");
  EXPECT_FALSE(std::filesystem::exists(Path("vorla.dat.bak")));
  EXPECT_EQ(ReadFile(Path("vorla.dat")), whole);
}

// Name, plane and destination vary; the rest is fixed. The bare literals are wrapped in
// std::string because a braced list in a loop needs elements of one type.
std::string LogEntry(std::string_view name, std::string_view plane, std::string_view destination) {
  std::string text;
  for (const std::string& line :
       {"Name: " + std::string(name), std::string("Passport number: X0001234"),
        "Plane number: " + std::string(plane), "Destination: " + std::string(destination),
        std::string("Departure: 07:45"), std::string("Seat: 14C"), std::string(36, '-')})
    text += line + "\r\n";
  return text;
}

TEST_F(Command, BookingsListTheLogAndReportAPartialEntry) {
  const std::string first = LogEntry("Ann Smith", "512", "Lisbon");
  // The name "Иван, "И"" in code page 866.
  const std::string second = LogEntry("\x88\xA2\xA0\xAD, \"\x88\"", "312", "\x8C\xAE\xE1\xAA\xA2\xA0");
  WriteFile(Path("vorla.txt"), first + second + "Name: Bo\r\nPass");
  const RunResult csv = Run({"bookings"});
  EXPECT_EQ(csv.Status, 1);
  EXPECT_EQ(csv.Out,
            "name,passport_number,plane_number,destination,departure,seat\r\n"
            "Ann Smith,X0001234,512,Lisbon,07:45,14C\r\n"
            "\"Иван, \"\"И\"\"\",X0001234,312,Москва,07:45,14C\r\n");
  EXPECT_EQ(csv.Err,
            "orvellan-base: vorla.txt:15: entry 3: the log ends inside the entry, after 1 of 7 "
            "lines and part of one; not shown\n");
  const RunResult json = Run({"bookings", "--format", "json"});
  EXPECT_EQ(json.Status, 1);
  EXPECT_TRUE(Has(json.Out, R"({"name":"Ann Smith","passport_number":"X0001234",)"
                            R"("plane_number":512,"destination":"Lisbon",)"
                            R"("departure":"07:45","seat":"14C"})"))
      << json.Out;

  // The first entry alone gives status 0, so the 1 above came from the cut entry.
  WriteFile(Path("whole.txt"), first);
  const RunResult whole = Run({"bookings", "whole.txt"});
  EXPECT_EQ(whole.Status, 0);
  EXPECT_EQ(whole.Err, "");
}

// A base given where the log is meant, by its name or by its bytes: said so,
// with the log it goes with.
TEST_F(Command, BookingsOfABaseNameTheLogMeant) {
  std::filesystem::create_directory(Path("desk"));
  WriteFile(Path("desk/vorla.dat"), Bytes(Plane(7, "Oslo")));
  WriteFile(Path("desk/planes.bin"), Bytes(Plane(7, "Oslo")));
  // The first is known by its name, the second only by its content. Both are sent to
  // desk/vorla.txt: the log's name is not made from the base's, or the second would be planes.txt.
  for (const std::string base : {"desk/vorla.dat", "desk/planes.bin"}) {
    const RunResult result = Run({"bookings", Path(base).string()});
    EXPECT_EQ(result.Status, 1);
    EXPECT_TRUE(Has(result.Err, base + ": a base, not a passenger log; the log that goes with it is " +
                                    Path("desk/vorla.txt").string()))
        << result.Err;
    // Not even the CSV header may come out, since that would look like a log without bookings.
    EXPECT_EQ(result.Out, "");
  }
}

}  // namespace
}  // namespace BaseToolTest
