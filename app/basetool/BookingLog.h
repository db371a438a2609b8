#pragma once
// Reading back the passenger log the desk appends to: seven lines of code
// page 866 text per booking, each ending in CR LF. Pure.
#include <cstdint>
#include <string>
#include <string_view>

namespace BaseTool {

// The log's text up to the end-of-file marks (byte 26) that the desk would
// cut when appending: those with nothing but marks after them.
std::string_view LogContent(std::string_view file);

// One booking's fields, as the bytes after the lines' fixed texts.
struct Booking {
  std::string Name;
  std::string Passport;
  std::uint16_t Plane = 0;
  std::string Destination;
  std::string Departure;
  std::string Seat;
};

enum class EntryKind {
  Booking,
  Partial,    // the log ends inside the entry
  Malformed,  // a line is not what the entry needs there; skipped up to its separator
  End,
};

struct LogEntry {
  EntryKind Kind = EntryKind::End;
  std::uint32_t Number = 0;  // 1-based entry number
  std::uint32_t Line = 0;    // 1-based: the entry's first line, or for Malformed the line at fault
  std::string Problem;       // for Partial and Malformed
  Booking Fields;
};

struct LogCursor {
  std::string_view Text;
  std::size_t Position = 0;
  std::uint32_t Lines = 0;    // lines read so far
  std::uint32_t Entries = 0;  // entries read so far
};

LogEntry NextLogEntry(LogCursor& cursor);

}  // namespace BaseTool
