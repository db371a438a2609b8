// Menu choice 1: the base listed page by page, and the stops when the base
// cannot be opened or read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "storage/journal/BaseJournal.h"
#include "Harness.h"
#include "Screens.h"

namespace E2e {
namespace {

// The third clock is the first two added past midnight: 23:45 plus 2:30 is 26:15, shown as 02:15.
const Storage::PlaneRecord Berlin =
    Plane(101, "Berlin", 1850, Clock(2, 30), Clock(23, 45), Clock(2, 15), 250, 120);
// The leading 0 is the row's number on its page, so this text fits only where Berlin is the first
// record listed.
const std::string BerlinRow =
    "  0|    101 | Berlin       | 1850 | 02:30 |  23:45 |  02:15 | 250   | 120";

// Every field at its widest: the destination, distance and seats are cut.
const Storage::PlaneRecord Rio =
    Plane(65535, "Rio de Janeiro", 12345, Clock(11, 5), Clock(9, 0), Clock(20, 5), 65535, 1000);
// The cuts drop what does not fit on the right: 12 characters of the destination stay, 12345 shows
// as 1234 and 1000 as 100. The row number is a parameter because Rio is listed at several places.
std::string RioRow(int row) {
  char text[96];
  std::snprintf(text, sizeof text,
                "%3d|  65535 | Rio de Janei | 1234 | 11:05 |  09:00 |  20:05 | 65535 | 100", row);
  return text;
}

Storage::PlaneRecord Filler(int i) {
  return Plane(static_cast<std::uint16_t>(200 + i), "Paris", 500, Clock(1, 10), Clock(8, 0),
               Clock(9, 10), 100, 50);
}
// Row and i are separate because row numbers start again on each page, while i picks the plane:
// FillerRow(1, 1) is plane 201 on the page's second row.
std::string FillerRow(int row, int i) {
  char text[96];
  std::snprintf(text, sizeof text,
                "%3d|    %3d | Paris        | 500  | 01:10 |  08:00 |  09:10 | 100   | 50", row,
                200 + i);
  return text;
}

// Code page 866 bytes of Russian letters; other characters pass as ASCII.
std::string Cp866(std::u32string_view text) {
  std::string bytes;
  for (const char32_t c : text) {
    // The code page splits the small letters, so two ranges are needed: А to п fill 0x80 to 0xAF,
    // р to я fill 0xE0 to 0xEF. М is 12 letters after А and becomes 0x8C. The last branch keeps
    // only the low byte, so anything else passed in has to be ASCII.
    if (c >= U'А' && c <= U'п')
      bytes += static_cast<char>(0x80 + (c - U'А'));
    else if (c >= U'р' && c <= U'я')
      bytes += static_cast<char>(0xe0 + (c - U'р'));
    else
      bytes += static_cast<char>(c);
  }
  return bytes;
}

// The first list is taken by value and extended, so a caller's own rows stay as they were.
std::vector<std::string> Concat(std::vector<std::string> rows,
                                const std::vector<std::string>& more) {
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

void StartAtMenu(Session& session, const StartOptions& options = {}) {
  ASSERT_TRUE(Start(session, options));
  ASSERT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
}

TEST(ViewBase, OneRecordUnderTheHeadThenPauseThenMenuAgain) {
  Session session;
  WriteFile(PathIn(session, "vorla.dat"), BaseBytes({Berlin}));
  StartAtMenu(session);
  Type(session, "1");
  // The head takes rows 1 to 4, so the record is on row 5, the empty line on 6 and the pause on 7.
  EXPECT_TRUE(
      WaitForScreen(session, Concat(ListingHead(), {BerlinRow, "", PauseText}), {26, 7}));
  Type(session, " ");
  EXPECT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
}

TEST(ViewBase, FullPageOf18PausesOnRow24ThenPausesOnceMoreOnAnEmptyScreen) {
  Session session;
  std::vector<Storage::PlaneRecord> records{Berlin};
  std::vector<std::string> page = Concat(ListingHead(), {BerlinRow});
  // Berlin is row 0, so i serves as both row number and plane here. With Rio as row 17 that makes
  // 18 records, on rows 5 to 22, then an empty row 23 and the pause on 24.
  for (int i = 1; i <= 16; ++i) {
    records.push_back(Filler(i));
    page.push_back(FillerRow(i, i));
  }
  records.push_back(Rio);
  page.push_back(RioRow(17));
  page.push_back("");
  page.push_back(PauseText);
  WriteFile(PathIn(session, "vorla.dat"), BaseBytes(records));
  StartAtMenu(session);

  Type(session, "1");
  ASSERT_TRUE(WaitForScreen(session, page, {26, 24}));
  Type(session, " ");
  // The page is done and so is the base: only a line end, then the menu's pause.
  ASSERT_TRUE(WaitForScreen(session, {"", PauseText}, {26, 2}));
  Type(session, " ");
  EXPECT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
}

TEST(ViewBase, NineteenthRecordStartsPage2NumberedFrom0) {
  Session session;
  std::vector<Storage::PlaneRecord> records{Berlin};
  // Berlin and 17 fillers fill the first page exactly, which leaves Rio alone on the second.
  for (int i = 1; i <= 17; ++i) records.push_back(Filler(i));
  records.push_back(Rio);
  WriteFile(PathIn(session, "vorla.dat"), BaseBytes(records));
  StartAtMenu(session);

  Type(session, "1");
  // The pause is the page's last line, so once it shows, the rows above it can be compared.
  ASSERT_TRUE(WaitForRow(session, 24, PauseText));
  EXPECT_TRUE(RowsAre(session, 5, {BerlinRow, FillerRow(1, 1)}));
  EXPECT_TRUE(RowsAre(session, 22, {FillerRow(17, 17), ""}));
  Type(session, " ");
  // Rio is numbered 0 here, not 18, and the head is drawn again above it.
  EXPECT_TRUE(WaitForScreen(session, Concat(ListingHead(), {RioRow(0), "", PauseText}), {26, 7}));
  Type(session, " ");
  EXPECT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
}

TEST(ViewBase, EmptyBaseLeavesTheMenuAndPausesTwoRowsBelowIt) {
  Session session;
  WriteFile(PathIn(session, "vorla.dat"), "");
  StartAtMenu(session);
  Type(session, "1");
  // The menu's text ends on row 9 and its cursor waits on row 10. That row stays empty and the
  // pause goes on row 11, with no listing head.
  EXPECT_TRUE(WaitForScreen(session, Concat(MenuScreen(), {"", PauseText}), {26, 11}));
  Type(session, " ");
  // Waits for the redrawn menu: the pause line must be gone.
  EXPECT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
}

TEST(ViewBase, TrailingPieceStopsWith100AfterTheWholeRecords) {
  Session session;
  WriteFile(PathIn(session, "vorla.dat"),
            BaseBytes({Berlin, Filler(1), Rio}) + std::string(10, '\x07'));
  StartAtMenu(session);
  Type(session, "1");
  // Three records follow the four rows of the head, so the message lands on row 8, right under the
  // last whole record.
  EXPECT_TRUE(WaitForRunTimeMessage(session, 8, 100));
  EXPECT_TRUE(RowsAre(session, 1, Concat(ListingHead(), {BerlinRow, FillerRow(1, 1), RioRow(2)})));
  EXPECT_EQ(WaitForExit(session), Exited(100)) << ScreenText(session);
  // Standard error, on the same terminal, says what was found where.
  EXPECT_EQ(Row(session, 9), "orvellan: vorla.dat: a partial record of 10 bytes at byte 105");
  EXPECT_TRUE(WaitForCursor(session, {1, 10}));
}

// An import killed while it wrote left its journal: the desk's first opening
// of the base puts the base back, and the listing shows none of that import.
TEST(ViewBase, AnImportCutShortIsUndoneBeforeTheListing) {
  Session session;
  const std::string base = PathIn(session, "vorla.dat");
  const std::string old = BaseBytes({Berlin});
  WriteFile(base, old);
  int journal = -1;
  // The journal is begun while the base still holds Berlin alone, so old.size() is the length to
  // go back to. The descriptor comes back in journal, and closing it without finishing the append
  // leaves the journal file behind.
  ASSERT_FALSE(Storage::Failed(Storage::Journal::BeginAppend(
      base, old.size(), "", BaseBytes({Filler(1), Rio}).substr(0, Storage::RecordSize), journal)));
  close(journal);  // as the kill would
  // A record takes 35 bytes, so these 50 are one whole record and 15 bytes of the next. Without
  // the undo the listing would show the filler and then meet a partial record.
  WriteFile(base, old + BaseBytes({Filler(1), Rio}).substr(0, 50));
  StartAtMenu(session);
  Type(session, "1");
  EXPECT_TRUE(
      WaitForScreen(session, Concat(ListingHead(), {BerlinRow, "", PauseText}), {26, 7}));
  // The screen alone would not prove the undo: the file must match its old bytes exactly, and the
  // journal must be gone.
  EXPECT_EQ(ReadFile(base), old);
  EXPECT_FALSE(std::filesystem::exists(Storage::Journal::JournalName(base)));
  Type(session, " ");
  EXPECT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
}

TEST(ViewBase, DestinationBytesShowAsCodePageGlyphsInTheirColumn) {
  Session session;
  // Control bytes count towards the 12 columns of the destination: plane 4 has seven bytes, so
  // five spaces of padding follow "cd". Its literal is split before "cd" because c and d are hex
  // digits and would otherwise be read as part of the \x0d escape.
  WriteFile(PathIn(session, "vorla.dat"),
            BaseBytes({
                Plane(1, "\x01\x02\x09\x0c\x1b\x1f\x7f" "x", 10, Clock(0, 5), Clock(7, 0),
                      Clock(7, 5), 9, 1),
                Plane(2, Cp866(U"Москва"), 1700, Clock(1, 0), Clock(12, 0), Clock(13, 0), 80, 30),
                Plane(3, Cp866(U"Санкт-Петербург"), 700, Clock(1, 0), Clock(6, 0), Clock(7, 0),
                      60, 10),
                // Bell, line feed and carriage return do on the console what
                // they always do: no glyph, the row breaks, the column is 1.
                Plane(4, "ab\x07\x0a\x0d" "cd", 10, Clock(0, 5), Clock(7, 0), Clock(7, 5), 9, 1),
            }));
  StartAtMenu(session);
  Type(session, "1");
  EXPECT_TRUE(WaitForScreen(
      session,
      Concat(ListingHead(),
             {
                 "  0|      1 | ☺☻○♀←▼⌂x     | 10   | 00:05 |  07:00 |  07:05 | 9     | 1",
                 "  1|      2 | Москва       | 1700 | 01:00 |  12:00 |  13:00 | 80    | 30",
                 "  2|      3 | Санкт-Петерб | 700  | 01:00 |  06:00 |  07:00 | 60    | 10",
                 "  3|      4 | ab",
                 "cd      | 10   | 00:05 |  07:00 |  07:05 | 9     | 1",
                 "",
                 PauseText,
             }),
      {26, 11}));
}

// What stands in place of a usable base file.
enum class BaseFault { Missing, Directory, ReadOnly };

// Code is expected twice, as the number in the run-time message and as the exit status.
struct OpenFailure {
  const char* Name;
  BaseFault Fault;
  int Code;
  const char* Reason;  // the system's, on standard error after the message
};

// GoogleTest finds this by argument type and prints the name in its reports instead of the
// struct's raw bytes.
void PrintTo(const OpenFailure& failure, std::ostream* out) { *out << failure.Name; }

class ViewBaseOpen : public testing::TestWithParam<OpenFailure> {};

TEST_P(ViewBaseOpen, StopsUnderTheMenuWithTheCodeAsStatus) {
  Session session;
  const std::string base = PathIn(session, "vorla.dat");
  StartOptions options;
  // Missing needs no setup, since nothing else here creates vorla.dat.
  switch (GetParam().Fault) {
    case BaseFault::Missing:
      break;
    case BaseFault::Directory:
      ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
      break;
    case BaseFault::ReadOnly:
      WriteFile(base, BaseBytes({Berlin}));
      ASSERT_EQ(chmod(base.c_str(), 0444), 0);
      options.Unprivileged = true;  // root would open it for writing anyway
      break;
  }
  StartAtMenu(session, options);
  Type(session, "1");
  // The message starts on row 10, where the menu's cursor waited. The system's reason follows on
  // row 11, which leaves the cursor at the start of row 12.
  EXPECT_TRUE(WaitForRunTimeMessage(session, 10, GetParam().Code));
  EXPECT_EQ(WaitForExit(session), Exited(GetParam().Code)) << ScreenText(session);
  // Nothing of the listing: the menu stays above the message.
  EXPECT_TRUE(RowsAre(session, 1, MenuScreen()));
  EXPECT_EQ(Row(session, 11), std::string("orvellan: vorla.dat: ") + GetParam().Reason);
  EXPECT_TRUE(WaitForCursor(session, {1, 12}));
  EXPECT_TRUE(TerminalModeRestored(session));
}

// Directory and ReadOnly both give code 5, so only the reason tells them apart. The names become
// part of the test names and must be unique, with letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Faults, ViewBaseOpen,
    testing::Values(OpenFailure{"Missing", BaseFault::Missing, 2, "No such file or directory"},
                    OpenFailure{"Directory", BaseFault::Directory, 5, "Is a directory"},
                    OpenFailure{"ReadOnly", BaseFault::ReadOnly, 5, "Permission denied"}),
    [](const testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.Name); });

TEST(ViewBase, RunTimeMessageGoesToStandardOutputAlone) {
  Session session;
  StartOptions options;
  // Only standard output goes to the file. The menu must still reach the terminal, which
  // StartAtMenu waits for.
  options.StandardOutput = "out.txt";
  StartAtMenu(session, options);
  Type(session, "1");
  // No base was written, so choice 1 stops with code 2. Waiting for the exit first means the file
  // is complete when it is read.
  EXPECT_EQ(WaitForExit(session), Exited(2)) << ScreenText(session);
  const std::string written = ReadFile(PathIn(session, "out.txt"));
  // This has to be a fatal check: the next step takes two characters off the end, and on a shorter
  // text size() - 2 would wrap round.
  ASSERT_TRUE(written.ends_with("\r\n")) << '"' << written << '"';
  EXPECT_TRUE(IsRunTimeMessage(std::string_view(written).substr(0, written.size() - 2), 2))
      << '"' << written << '"';
  EXPECT_FALSE(ScreenContains(session, "Runtime error")) << ScreenText(session);
  EXPECT_TRUE(RowsAre(session, 1, MenuScreen()));
}

}  // namespace
}  // namespace E2e
