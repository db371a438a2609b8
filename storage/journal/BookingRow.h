#pragma once
// The booking journal's row as each of its parts sees it: the slots' size
// and places, the locks past them, and the plain reads and writes of whole
// slots (see BookingJournal.h for what the slots hold and when). A failure
// here carries its cause and errno; the line that names the journal is
// given where it is told (JournalLine).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/FileLock.h"
#include "storage/PlaneRecord.h"
#include "storage/Status.h"

namespace Storage::Journal {

inline constexpr std::size_t SlotSize = 4096;
// Where an older program's slot keeps its log part.
inline constexpr std::size_t LogPartAt = 2048;
// A desk's ring: this many slots side by side, from a multiple of them on.
// Every reader of the row reads it slot by slot (an intent never crosses a
// slot's end), so rings of any size read the same. One slot: a ring of four
// (the base and the log flushed every 64 bookings, not 16) was no faster on
// one desk and slower on two to sixteen, since every booking and opening
// reads the whole row, four times as long.
inline constexpr std::size_t RingSlots = 1;
inline constexpr std::size_t RingSize = RingSlots * SlotSize;
// The row grows by this much, written once: a booking then rewrites bytes in
// place, and its flushes carry no change of size. A whole number of rings.
inline constexpr std::size_t JournalBlock = 8 * SlotSize;
static_assert(JournalBlock % RingSize == 0);
// A slot a desk; more than this is no journal this program wrote.
inline constexpr std::size_t MostSlots = 4096;

inline constexpr char SeatMagic[8] = {'O', 'R', 'V', 'S', 'E', 'A', 'T', '1'};
inline constexpr char Zeros[8] = {};

// Past the slots: the log's turn, and the row's growing.
inline constexpr Os::FileLock::Range LogTurn{Os::FileLock::ClaimsStart, 1};
inline constexpr Os::FileLock::Range Growing{Os::FileLock::ClaimsStart + 1, 1};
constexpr Os::FileLock::Range SlotRange(std::uint64_t at) { return {at, SlotSize}; }
constexpr Os::FileLock::Range RingRange(std::uint64_t at) { return {at, RingSize}; }
// Whether the slot at `at` is one of the ring that begins at ring.
constexpr bool InRing(std::uint64_t at, std::uint64_t ring) {
  return at >= ring && at < ring + RingSize;
}
// A plane's claim, one per record.
constexpr Os::FileLock::Range ClaimOf(std::uint64_t index) {
  return {Os::FileLock::ClaimsStart + index, 1};
}

// Past any base's records: an index no booking writes.
inline constexpr std::uint64_t LastIndex = (std::uint64_t{1} << 48) - 1;

constexpr std::uint64_t SeatAt(std::uint64_t index) { return index * RecordSize + SeatOffset; }
constexpr std::uint16_t SeatCount(const std::uint8_t (&bytes)[2]) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// A failed system call inside the journal: its cause and errno, no line yet.
inline Status CallFailure(int error) { return {CauseOfError(error), error, {}}; }
// A slot or row no booking of this program leaves: left alone, the others
// settled.
inline Status DamagedSlot() { return Failure(Cause::Damaged); }
// A slot whose base does not hold what its booking would have left: it
// records another base, and is left alone.
inline Status OtherBaseSlot() { return Failure(Cause::ForeignJournal); }
inline bool LeftAlone(const Status& failure) {
  return failure.Why == Cause::Damaged || failure.Why == Cause::ForeignJournal;
}

// The line for standard error of a failure in the journal named journal: as
// it came when it has one, else by its cause; slots says which slots, for
// one left alone ("slot 0 is damaged").
Status JournalLine(const std::string& journal, const Status& failure,
                   const std::string& slots = {});

// An older program's slot (rolled back, as that program did), one of
// intents (one torn while written holds none whole), or another's.
enum class SlotForm : std::uint8_t { Empty, Older, Intents, Other };
SlotForm FormOf(std::string_view slot);

// "slot 3 is damaged" or "slot 3 records another base", after the others
// named in slots.
void NameSlot(std::string& slots, std::uint64_t at, const Status& left);

// All the slots, as one read; known: the journal's status, when just taken.
Status ReadRow(int handle, std::string& row, const struct stat* known = nullptr);
Status WriteSynced(int handle, std::string_view bytes, std::uint64_t at);
// The slot at at emptied; flushed when asked.
Status Empty(int handle, std::uint64_t at, bool flushed);
// The seat's two bytes, written under their lock so no reader sees them
// half written; not flushed.
Status PutSeat(int handle, std::uint64_t index, std::uint16_t seat);

}  // namespace Storage::Journal
