/*
 * Parses the log's text through a cursor that the caller keeps between calls. Each call reads up
 * to seven lines, checks each against what its place in the entry requires, and stores the values
 * on the way. At the first bad line it records the problem and moves the cursor to where the next
 * entry can start, so one damaged entry doesn't hide those after it. Position and Lines must move
 * together, or reported line numbers drift.
 */
#include "app/basetool/BookingLog.h"

#include <array>

#include "storage/PassengerEntry.h"

namespace BaseTool {

namespace {

constexpr std::size_t EntryLines = 7;
constexpr std::size_t PlaneLine = 2;
constexpr std::size_t SeparatorLine = 6;

using Storage::SeparatorLength;
// Lines 1 to 6 of an entry start with these; line 7 is the separator.
constexpr auto& Prefixes = Storage::EntryLabels;
// Keeps Prefixes[index] in range for every index before the separator's.
static_assert(Prefixes.size() == SeparatorLine);

enum class LineKind { Whole, NoLineEnd, BareLineFeed, End };

// A last line without LF uses up the text, so the next call gives End. End leaves line as it was,
// so callers must test for it before they look at line.
LineKind ReadLine(LogCursor& cursor, std::string_view& line) {
  const std::string_view text = cursor.Text;
  if (cursor.Position >= text.size()) return LineKind::End;
  const std::size_t feed = text.find('\n', cursor.Position);
  if (feed == std::string_view::npos) {
    line = text.substr(cursor.Position);
    cursor.Position = text.size();
    ++cursor.Lines;
    return LineKind::NoLineEnd;
  }
  line = text.substr(cursor.Position, feed - cursor.Position);
  cursor.Position = feed + 1;
  ++cursor.Lines;
  if (line.empty() || line.back() != '\r') return LineKind::BareLineFeed;
  line.remove_suffix(1);
  return LineKind::Whole;
}

bool IsSeparator(std::string_view line) {
  return line.size() == SeparatorLength && line.find_first_not_of('-') == std::string_view::npos;
}

// Five digits at most keep the value within 32 bits before the range test: 65535 passes, 65536
// fails, and 00042 gives 42. On failure number is unchanged.
bool PlaneNumber(std::string_view text, std::uint16_t& number) {
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 0xFFFF) return false;
  number = static_cast<std::uint16_t>(value);
  return true;
}

// The next entry starts after a separator, or at a line that starts one
// (other than the entry's own first line, or this would never move on).
void SkipToNextEntry(LogCursor& cursor, std::string_view badLine, std::size_t badStart,
                     bool badLineFirst) {
  if (IsSeparator(badLine)) return;
  if (!badLineFirst && badLine.starts_with(Prefixes[0])) {
    cursor.Position = badStart;
    --cursor.Lines;
    return;
  }
  std::string_view line;
  for (;;) {
    const std::size_t start = cursor.Position;
    const LineKind kind = ReadLine(cursor, line);
    // A separator ending in a bare LF is good enough to find the next entry by, though inside an
    // entry it is malformed.
    if (kind == LineKind::End || IsSeparator(line)) return;
    if (line.starts_with(Prefixes[0])) {
      cursor.Position = start;
      --cursor.Lines;
      return;
    }
  }
}

// Index 2 falls to the default because PlaneNumber has already stored the plane.
void Keep(Booking& booking, std::size_t index, std::string_view value) {
  switch (index) {
    case 0: booking.Name = value; break;
    case 1: booking.Passport = value; break;
    case 3: booking.Destination = value; break;
    case 4: booking.Departure = value; break;
    case 5: booking.Seat = value; break;
    default: break;
  }
}

std::string Expected(std::size_t index) {
  if (index == SeparatorLine) return "expected a line of 36 '-'";
  return "expected a line starting \"" + std::string(Prefixes[index]) + "\"";
}

}  // namespace

std::string_view LogContent(std::string_view file) {
  return file.substr(0, static_cast<std::size_t>(Storage::TextEnd(file, file.size())));
}

LogEntry NextLogEntry(LogCursor& cursor) {
  LogEntry entry;
  // Leaves before the entry count goes up, so reaching the end uses no number.
  if (cursor.Position >= cursor.Text.size()) return entry;
  entry.Number = ++cursor.Entries;
  entry.Line = cursor.Lines + 1;
  for (std::size_t index = 0; index < EntryLines; ++index) {
    const std::size_t start = cursor.Position;
    std::string_view line;
    const LineKind kind = ReadLine(cursor, line);
    // Even a full separator counts as cut off here if its LF is missing. Three whole lines and
    // half a fourth give "after 3 of 7 lines and part of one".
    if (kind == LineKind::End || kind == LineKind::NoLineEnd) {
      entry.Kind = EntryKind::Partial;
      entry.Problem = "the log ends inside the entry, after " +
                      std::to_string(index) + " of 7 lines" +
                      (kind == LineKind::NoLineEnd ? " and part of one" : "");
      return entry;
    }
    bool good = kind == LineKind::Whole;
    if (!good) {
      entry.Problem = "the line ends in LF without CR";
    } else if (index == SeparatorLine) {
      good = IsSeparator(line);
    } else {
      good = line.starts_with(Prefixes[index]);
      if (good) {
        const std::string_view value = line.substr(Prefixes[index].size());
        if (index == PlaneLine && !PlaneNumber(value, entry.Fields.Plane)) {
          good = false;
          // Appended, not a literal + a temporary: GCC 12 at -O2 takes that
          // for an overlapping copy (-Wrestrict).
          entry.Problem = std::string("\"").append(value).append("\" is not a plane number");
        }
        Keep(entry.Fields, index, value);
      }
    }
    if (!good) {
      // A bare LF or a bad plane number has already set its own message; what is left is a wrong
      // label or separator.
      if (entry.Problem.empty()) entry.Problem = Expected(index);
      entry.Kind = EntryKind::Malformed;
      entry.Line = cursor.Lines;
      SkipToNextEntry(cursor, line, start, index == 0);
      return entry;
    }
  }
  entry.Kind = EntryKind::Booking;
  return entry;
}

}  // namespace BaseTool
