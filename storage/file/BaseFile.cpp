#include "storage/file/BaseFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/journal/BaseJournal.h"
#include "storage/SystemFailure.h"

namespace Storage::File {

namespace {

// Records are read through one buffer, so a scan costs about one system call
// per buffer, not one per record; memory stays the same for any base size.
constexpr std::size_t ReadBufferSize = 64 * 1024;

struct ReadBuffer {
  const BaseFileState* File = nullptr;  // whose bytes the buffer holds
  std::uint64_t Start = 0;              // file offset of Bytes[0]
  std::size_t Length = 0;
  std::uint8_t Bytes[ReadBufferSize];
};

ReadBuffer Buffer;

// The search reads its own, larger pieces at offsets that are multiples of
// the piece size, and looks at the two number bytes of each record right in
// the buffer. A record cut by the end of one piece is completed by the next:
// its first bytes move just in front of where the next piece lands.
// Reads, not a mapping of the file: a mapping whose resident pages are held
// to a window was not reliably faster, and a failing disk would raise a
// signal where a read returns an error code.
constexpr std::size_t ScanReadSize = SearchReadSize;
// The read area starts on a page of its own: the copy from the page cache is
// about a quarter slower into an address a little past a page start.
constexpr std::size_t PageSize = 4096;
constexpr std::size_t CarryRoom = PageSize;
static_assert(CarryRoom >= RecordSize - 1);

struct ScanBuffer {
  alignas(PageSize) std::uint8_t Bytes[CarryRoom + ScanReadSize];
};

ScanBuffer Scan;

void Forget(const BaseFileState& file) {
  if (Buffer.File == &file) Buffer.Length = 0;
}

bool Buffered(const BaseFileState& file, std::uint64_t offset) {
  return Buffer.File == &file && offset >= Buffer.Start &&
         offset + RecordSize <= Buffer.Start + Buffer.Length;
}

// Fills the buffer from offset on.
Status Fill(const BaseFileState& file, std::uint64_t offset) {
  Buffer.File = &file;
  Buffer.Start = offset;
  Buffer.Length = 0;
  // Up to the size known, as the end-of-file test goes: no read is spent on
  // finding the end.
  if (offset >= file.Size) return Done();
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(ReadBufferSize, file.Size - offset));
  // Under a shared lock of the range, so a seat count that another desk is
  // writing is read before or after that write, never half.
  const Os::FileLock::Range range{offset, want};
  if (const int error = Os::FileLock::Lock(file.Handle, Os::FileLock::Mode::Shared, range);
      error != 0)
    return SystemFailure(file.Name, error);
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(file.Handle, Buffer.Bytes, want, offset);
  // A lock left held would keep every other desk from writing there.
  const int unlocked = Os::FileLock::Unlock(file.Handle, range);
  if (read.Error != 0 || unlocked != 0)
    return SystemFailure(file.Name, read.Error != 0 ? read.Error : unlocked);
  Buffer.Length = read.Done;
  return Done();
}

std::uint16_t Load16(const std::uint8_t* bytes) {
  std::uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Of count records at bytes, the first whose number bytes load as key, or
// count. Four records a step, tested together, so the loop takes one branch
// per step and no mispredicted one.
std::size_t FirstWithNumber(const std::uint8_t* bytes, std::size_t count, std::uint16_t key) {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const std::uint8_t* at = bytes + i * RecordSize;
    const int hits = int{Load16(at) == key} | int{Load16(at + RecordSize) == key} |
                     int{Load16(at + 2 * RecordSize) == key} |
                     int{Load16(at + 3 * RecordSize) == key};
    if (hits != 0) break;
  }
  for (; i < count; ++i) {
    if (Load16(bytes + i * RecordSize) == key) return i;
  }
  return count;
}

// Writes length bytes at the position and flushes them to the disk: they are
// promised to be in the file once written, power cut or not. A write or flush
// that fails leaves the file exactly as it was, also when it was to replace
// bytes in place (101 for a full disk).
Status WriteWhole(BaseFileState& file, const std::uint8_t* bytes, std::size_t length) {
  Forget(file);
  const std::string_view written(reinterpret_cast<const char*>(bytes), length);
  if (const int error =
          Os::SystemIo::ReplaceAt(file.Handle, written, file.Position, file.Size).Error;
      error != 0)
    return SystemFailure(file.Name, error);
  file.Position += length;
  if (file.Position > file.Size) file.Size = file.Position;
  return Done();
}

std::uint64_t RecordOffset(std::int64_t index) {
  return static_cast<std::uint64_t>(index) * RecordSize;
}

// A booking's claim on one plane: a byte past the data, so that the claim,
// held through both flushes of a booking, keeps out only other bookings of
// that plane (and a repair), never a reader.
Os::FileLock::Range RecordClaim(std::int64_t index) {
  return {Os::FileLock::ClaimsStart + static_cast<std::uint64_t>(index), 1};
}

Status NotOpen(const BaseFileState& file) {
  return Failure(Cause::NotOpen, ShownName(file.Name) + ": not open");
}

Status CheckedOpen(const BaseFileState& file, std::int64_t index) {
  if (!file.Open) return NotOpen(file);
  if (index < 0) return SystemFailure(file.Name, EINVAL);
  return Done();
}

// Dropped whatever the step's outcome: a lock must not outlive a failed
// step, and a failure to unlock changes nothing the step did, so the step's
// own failure is the one told.
Status Release(const BaseFileState& file, Os::FileLock::Range range, Status outcome) {
  const int error = Os::FileLock::Unlock(file.Handle, range);
  if (error != 0 && !Failed(outcome)) return SystemFailure(file.Name, error);
  return outcome;
}

}  // namespace

void Rewind(BaseFileState& file) {
  Forget(file);
  file.Position = 0;
}

std::uint64_t RecordCount(const BaseFileState& file) { return file.Size / RecordSize; }

void SeekRecord(BaseFileState& file, std::uint64_t index) { file.Position = index * RecordSize; }

bool AtEnd(const BaseFileState& file) { return file.Position >= file.Size; }

Status PartialRecord(const BaseFileState& file) {
  const std::uint64_t piece = file.Size % RecordSize;
  return Failure(Cause::Damaged, ShownName(file.Name) + ": a partial record of " +
                                              std::to_string(piece) +
                                              (piece == 1 ? " byte" : " bytes") + " at byte " +
                                              std::to_string(file.Size - piece));
}

Status ReadRecord(BaseFileState& file, RecordBytes& bytes) {
  if (!file.Open) return NotOpen(file);
  if (!Buffered(file, file.Position)) {
    if (Status filled = Fill(file, file.Position); Failed(filled)) return filled;
    if (Buffer.Length < RecordSize) return PartialRecord(file);
  }
  std::memcpy(bytes.data(), Buffer.Bytes + (file.Position - Buffer.Start), RecordSize);
  file.Position += RecordSize;
  return Done();
}

Status ReadRecord(BaseFileState& file, PlaneRecord& record) {
  RecordBytes bytes{};
  Status status = ReadRecord(file, bytes);
  if (!Failed(status)) record = DecodeRecord(bytes);
  return status;
}

Status ReadOneRecord(BaseFileState& file, std::uint64_t index, RecordBytes& bytes) {
  if (!file.Open) return NotOpen(file);
  const std::uint64_t offset = index * RecordSize;
  if (offset + RecordSize > file.Size) return PartialRecord(file);
  const Os::FileLock::Range range{offset, RecordSize};
  if (const int error = Os::FileLock::Lock(file.Handle, Os::FileLock::Mode::Shared, range);
      error != 0)
    return SystemFailure(file.Name, error);
  const Os::SystemIo::Transfer read =
      Os::SystemIo::ReadAt(file.Handle, bytes.data(), RecordSize, offset);
  const int unlocked = Os::FileLock::Unlock(file.Handle, range);
  if (read.Error != 0 || unlocked != 0)
    return SystemFailure(file.Name, read.Error != 0 ? read.Error : unlocked);
  if (read.Done < RecordSize) return PartialRecord(file);
  file.Position = offset + RecordSize;
  return Done();
}

Status FindRecordNumber(BaseFileState& file, std::uint16_t number, std::int64_t& index) {
  index = -1;
  if (!file.Open) return NotOpen(file);
  // The number as the file stores it (little-endian), loaded as the host loads it.
  const std::uint8_t stored[2] = {static_cast<std::uint8_t>(number & 0xFF),
                                  static_cast<std::uint8_t>(number >> 8)};
  const std::uint16_t key = Load16(stored);

  std::uint64_t offset = 0;   // of the next byte to read
  std::uint64_t records = 0;  // whole records looked at so far
  std::size_t carry = 0;      // bytes of a cut record, just in front of the read area
  std::uint8_t* const readArea = Scan.Bytes + CarryRoom;
  // Up to the size seen at the open, as the end-of-file test goes.
  while (offset < file.Size) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(ScanReadSize, file.Size - offset));
    // No lock: below the size taken at the open every record is whole, and
    // of those bytes only seat counts are ever rewritten, which the search
    // does not look at.
    const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(file.Handle, readArea, want, offset);
    if (read.Error != 0) {
      file.Position = records * RecordSize;
      return SystemFailure(file.Name, read.Error);
    }
    const auto got = read.Done;
    if (got == 0) break;  // the file shrank since the open
    offset += got;
    const std::uint8_t* first = readArea - carry;
    const std::size_t length = carry + got;
    const std::size_t count = length / RecordSize;
    const std::size_t match = FirstWithNumber(first, count, key);
    if (match < count) {
      records += match;
      file.Position = (records + 1) * RecordSize;
      index = static_cast<std::int64_t>(records);
      return Done();
    }
    records += count;
    carry = length - count * RecordSize;
    std::memmove(readArea - carry, first + count * RecordSize, carry);
  }
  file.Position = records * RecordSize;
  // Bytes left that make no whole record: reading them would fail the same way.
  if (file.Position < file.Size) return PartialRecord(file);
  return Done();
}

Status WriteRecord(BaseFileState& file, const RecordBytes& bytes) {
  if (!file.Open) return NotOpen(file);
  return WriteWhole(file, bytes.data(), RecordSize);
}

Status WriteRecord(BaseFileState& file, const PlaneRecord& record) {
  return WriteRecord(file, EncodeRecord(record));
}

Status HoldBaseEnd(const std::string& name, int handle, std::uint64_t& size,
                   Os::FileLock::Range& held) {
  // The lock reaches from the last whole record seen to past any end, so
  // every program that adds waits for the one adding now. The true end is
  // taken once the lock is held; only a repair or a rollback can have cut the
  // file below the locked start, and then the lock is taken again lower.
  for (;;) {
    struct stat status;
    if (const int error = Os::SystemIo::Status(handle, status); error != 0)
      return SystemFailure(name, error);
    const auto seen = static_cast<std::uint64_t>(status.st_size);
    held = Os::FileLock::ToDataEnd(seen - seen % RecordSize);
    if (const int error = Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive, held);
        error != 0)
      return SystemFailure(name, error);
    int error = Os::SystemIo::Status(handle, status);
    size = static_cast<std::uint64_t>(status.st_size);
    // With the end held nothing is appending, so a journal now is one of an
    // import cut short: undone first, or what is added now would go with it.
    // The rollback takes the end itself, through an open of its own.
    bool journal = false;
    if (error == 0) {
      struct stat journalStatus;
      journal = Os::SystemIo::StatPath(Journal::JournalName(name).c_str(), journalStatus) == 0;
    }
    if (error == 0 && !journal && size - size % RecordSize >= held.Start) return Done();
    const int unlocked = Os::FileLock::Unlock(handle, held);
    if (error == 0) error = unlocked;
    if (error != 0) return SystemFailure(name, error);
    if (journal)
      if (Journal::Rollback rollback = Journal::RollBackAppend(name); Failed(rollback.Failure))
        return std::move(rollback.Failure);
  }
}

Status AppendRecord(BaseFileState& file, const RecordBytes& bytes) {
  if (!file.Open) return NotOpen(file);
  std::uint64_t size = 0;
  Os::FileLock::Range held;
  if (Status failure = HoldBaseEnd(file.Name, file.Handle, size, held); Failed(failure))
    return failure;
  // A trailing piece shorter than a record is written over, as one desk does.
  file.Position = size - size % RecordSize;
  file.Size = size;
  return Release(file, held, WriteWhole(file, bytes.data(), RecordSize));
}

Status ClaimRecord(BaseFileState& file, std::int64_t index) {
  if (Status open = CheckedOpen(file, index); Failed(open)) return open;
  const int error =
      Os::FileLock::Lock(file.Handle, Os::FileLock::Mode::Exclusive, RecordClaim(index));
  return error != 0 ? SystemFailure(file.Name, error) : Done();
}

Status ReleaseRecord(BaseFileState& file, std::int64_t index) {
  if (Status open = CheckedOpen(file, index); Failed(open)) return open;
  return Release(file, RecordClaim(index), Done());
}

Status RereadRecord(BaseFileState& file, std::int64_t index, RecordBytes& bytes) {
  if (Status open = CheckedOpen(file, index); Failed(open)) return open;
  Forget(file);
  const Os::SystemIo::Transfer read =
      Os::SystemIo::ReadAt(file.Handle, bytes.data(), RecordSize, RecordOffset(index));
  if (read.Error != 0) return SystemFailure(file.Name, read.Error);
  if (read.Done < RecordSize) return PartialRecord(file);
  file.Position = RecordOffset(index) + RecordSize;
  return Done();
}

Status WriteSeat(BaseFileState& file, std::int64_t index, std::uint16_t seat, bool& written) {
  written = false;
  if (Status open = CheckedOpen(file, index); Failed(open)) return open;
  Forget(file);
  RecordBytes bytes{};
  PutSeat(bytes, seat);
  // Readers of these two bytes wait for the write; nothing else of the
  // base is held.
  const Os::FileLock::Range seatBytes{RecordOffset(index) + SeatOffset, sizeof seat};
  if (const int error = Os::FileLock::Lock(file.Handle, Os::FileLock::Mode::Exclusive, seatBytes);
      error != 0)
    return SystemFailure(file.Name, error);
  const std::string_view two(reinterpret_cast<const char*>(bytes.data() + SeatOffset), sizeof seat);
  const Os::SystemIo::Transfer write = Os::SystemIo::WriteAt(file.Handle, two, seatBytes.Start);
  // One byte of the two may have landed: written then too, so the caller
  // puts both back.
  written = write.Done > 0;
  const bool whole = write.Error == 0 && write.Done == sizeof seat;
  Status status =
      whole ? Done() : SystemFailure(file.Name, write.Error != 0 ? write.Error : ENOSPC);
  file.Position = seatBytes.Start + write.Done;
  return Release(file, seatBytes, std::move(status));
}

Status CloseBase(BaseFileState& file) {
  if (!file.Open) return NotOpen(file);
  Forget(file);
  file.Open = false;
  const int handle = file.Handle;
  file.Handle = -1;
  if (const int error = Os::SystemIo::Close(handle); error != 0)
    return SystemFailure(file.Name, error);
  return Done();
}

}  // namespace Storage::File
