#pragma once
// The values the home's operations take and give (see Home.h).
#include <cstdint>
#include <string>

#include "storage/Passenger.h"
#include "storage/PlaneRecord.h"
#include "storage/Status.h"

namespace Storage {

// A plane found by its number. Index -1: no such plane.
struct FoundPlane {
  std::int64_t Index = -1;
  RecordBytes Record{};
};

// Book's answer: the seat taken, or none left when the last answer came in.
enum class Booking : std::uint8_t { Booked, SoldOut };

// What the base is made of: whole records and a trailing piece of fewer than
// 35 bytes (a file only; a server holds whole records).
struct BaseShape {
  std::uint64_t Records = 0;
  std::uint64_t TrailingBytes = 0;
};

// What a repair did: a trailing piece cut after a copy of the base was kept.
struct RepairReport {
  bool Cut = false;
  std::uint64_t Records = 0;
  std::uint64_t BytesCut = 0;
  std::string Backup;  // the copy's name, when one was made
  // Journals found beside the base that record another base, removed by
  // the repair (their names), so the base may be changed again.
  std::string DroppedJournals;
};

// Where ReadLog goes on: the home's own position (a byte offset, a row id).
struct LogCursor {
  std::uint64_t Next = 0;  // the home's own position: a byte offset, a row id
};

enum class LoadKind : std::uint8_t {
  Append,     // import: after the last plane
  IntoEmpty,  // copy: the base and the log must hold nothing
};

// How long an operation waits for what holds the base back (another
// program's lock on a base file; a server that cannot be reached, answers
// "not now" or does not answer) before it fails.
struct WaitLimit {
  // Given up after this long; 0: each home's own limit (a file's lock is
  // waited for until the break, SIGTERM or a hang-up; a server for
  // ORVELLAN_SERVER_WAIT seconds, 60 without it).
  std::int64_t Ms = 0;
  // With no limit given, a server that cannot be reached fails the
  // operation at once unless ORVELLAN_SERVER_WAIT says how long to wait: a
  // command run from the shell tells its user instead of waiting.
  bool ServerAtOnce = false;
};

struct LoadReport {
  std::uint64_t RecordsBefore = 0;
  bool NotEmpty = false;  // IntoEmpty refused: planes or bookings there
};

}  // namespace Storage
