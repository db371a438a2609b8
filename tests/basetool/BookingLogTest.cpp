/*
 * Checks the reader of the passenger log on texts built in memory, with no files involved. Entry
 * builds one seven-line entry; the tests join such texts, some cut short or damaged, and read them
 * back through repeated NextLogEntry calls on one LogCursor. The cursor carries the position, so
 * results come in the order of the text, and an entry or line number expected late in a test
 * depends on everything in front of it. LogContent is tested apart, on whole strings without a
 * cursor.
 */
#include <gtest/gtest.h>

#include "app/basetool/BookingLog.h"

namespace BaseTool {
namespace {

// One entry as the desk writes it.
std::string Entry(std::string_view name, std::string_view passport, std::string_view plane,
                  std::string_view destination, std::string_view departure,
                  std::string_view seat) {
  std::string text;
  // The list of strings lives until the loop ends, so the views into it stay valid.
  for (const std::string_view line :
       {"Name: " + std::string(name), "Passport number: " + std::string(passport),
        "Plane number: " + std::string(plane), "Destination: " + std::string(destination),
        "Departure: " + std::string(departure), "Seat: " + std::string(seat),
        std::string(36, '-')}) {
    text += line;
    text += "\r\n";
  }
  return text;
}

TEST(BookingLog, ReadsTheWorkedExample) {
  const std::string log = Entry("Ann Smith", "X0001234", "512", "Lisbon", "07:45", "14C");
  // Line by line, each with its CR LF: 17 + 27 + 19 + 21 + 18 + 11 + 38 = 151 bytes.
  ASSERT_EQ(log.size(), 151u);
  LogCursor cursor{log};
  const LogEntry entry = NextLogEntry(cursor);
  ASSERT_EQ(entry.Kind, EntryKind::Booking);
  EXPECT_EQ(entry.Fields.Name, "Ann Smith");
  EXPECT_EQ(entry.Fields.Passport, "X0001234");
  EXPECT_EQ(entry.Fields.Plane, 512);
  EXPECT_EQ(entry.Fields.Destination, "Lisbon");
  EXPECT_EQ(entry.Fields.Departure, "07:45");
  EXPECT_EQ(entry.Fields.Seat, "14C");
  EXPECT_EQ(NextLogEntry(cursor).Kind, EntryKind::End);
}

TEST(BookingLog, KeepsBlanksAndAnEmptyDestination) {
  // Plane 0 and the departure 176:05 must not make the entry malformed: the reader does not hold
  // hours to 23.
  const std::string log = Entry("  Bo  ", " ", "0", "", "176:05", "1");
  LogCursor cursor{log};
  const LogEntry entry = NextLogEntry(cursor);
  ASSERT_EQ(entry.Kind, EntryKind::Booking);
  EXPECT_EQ(entry.Fields.Name, "  Bo  ");
  EXPECT_EQ(entry.Fields.Passport, " ");
  EXPECT_EQ(entry.Fields.Destination, "");
}

TEST(BookingLog, ReportsAPartialEntryAtTheEndWithItsFirstLine) {
  const std::string whole = Entry("A", "1", "7", "Oslo", "10:00", "1");
  // The cuts fall inside the name line, inside the plane number line (the two lines before it take
  // 29 bytes) and just before the last line feed: a closing line without its full CR LF does not
  // complete an entry.
  for (const std::size_t cut : {std::size_t{5}, std::size_t{40}, whole.size() - 1}) {
    const std::string log = whole + whole.substr(0, cut);
    LogCursor cursor{log};
    EXPECT_EQ(NextLogEntry(cursor).Kind, EntryKind::Booking);
    const LogEntry partial = NextLogEntry(cursor);
    EXPECT_EQ(partial.Kind, EntryKind::Partial) << cut;
    EXPECT_EQ(partial.Number, 2u);
    EXPECT_EQ(partial.Line, 8u);
    EXPECT_EQ(NextLogEntry(cursor).Kind, EntryKind::End);
  }
}

TEST(BookingLog, SkipsAMalformedEntryAndGoesOnAtTheNext) {
  std::string broken = Entry("B", "2", "8", "Rome", "11:00", "2");
  const std::size_t at = broken.find("Destination: ");
  broken.erase(at, broken.find("\r\n", at) + 2 - at);  // no destination line
  const std::string lineFeedsOnly = "Name: C\nPassport number: 3\n";
  const std::string log = Entry("A", "1", "7", "Oslo", "10:00", "1") + broken +
                          Entry("D", "4", "x9", "Rome", "11:00", "4") + lineFeedsOnly +
                          Entry("E", "5", "9", "Rome", "11:00", "5");
  LogCursor cursor{log};
  EXPECT_EQ(NextLogEntry(cursor).Kind, EntryKind::Booking);
  const LogEntry second = NextLogEntry(cursor);
  EXPECT_EQ(second.Kind, EntryKind::Malformed);
  EXPECT_EQ(second.Number, 2u);
  EXPECT_EQ(second.Line, 11u);  // "Departure: " where the destination belongs
  const LogEntry third = NextLogEntry(cursor);
  EXPECT_EQ(third.Kind, EntryKind::Malformed);
  EXPECT_EQ(third.Line, 16u);  // the plane number "x9"
  EXPECT_EQ(third.Problem, "\"x9\" is not a plane number");
  const LogEntry fourth = NextLogEntry(cursor);
  EXPECT_EQ(fourth.Kind, EntryKind::Malformed);
  EXPECT_EQ(fourth.Line, 21u);
  const LogEntry fifth = NextLogEntry(cursor);
  ASSERT_EQ(fifth.Kind, EntryKind::Booking);
  EXPECT_EQ(fifth.Number, 5u);
  EXPECT_EQ(fifth.Fields.Name, "E");
  EXPECT_EQ(NextLogEntry(cursor).Kind, EntryKind::End);
}

// Only marks with nothing but marks after them end the text; a 26 inside an
// entry (a destination typed with Ctrl-Z) is data.
TEST(BookingLog, EndsAtTheEndOfFileMarksTheDeskWouldCut) {
  const std::string entry = Entry("A", "1", "7", "Oslo", "10:00", "1");
  const std::string marked = Entry("B", "2", "8", "\x1A" "Rome", "11:00", "2");
  EXPECT_EQ(LogContent(entry + "\x1A"), entry);
  EXPECT_EQ(LogContent(entry + "\x1A\x1A\x1A"), entry);
  EXPECT_EQ(LogContent(marked + entry), marked + entry);
  EXPECT_EQ(LogContent(entry + "\x1A" + "junk"), entry + "\x1A" + "junk");
  // A long run of marks is cut back to its first byte, not only the last few.
  EXPECT_EQ(LogContent(std::string(200, '\x1A')), "");
}

}  // namespace
}  // namespace BaseTool
