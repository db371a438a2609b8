#pragma once
// The program-wide file object for the base, and its record operations.
// Each operation that fails leaves its code pending; the caller checks.
#include <cstdint>
#include <string>

#include "storage/PlaneRecord.h"
#include "os/FileLock.h"

namespace Base {

constexpr const char* BaseFileName = "vorla.dat";

struct BaseFileState {
  std::string Name;
  int Handle = -1;
  bool Open = false;
  std::uint64_t Position = 0;  // byte offset
  std::uint64_t Size = 0;      // bytes; kept up to date by our own writes
};

extern BaseFileState BaseFile;

// Records the name; the file is not touched.
void BindBase(BaseFileState& file, std::string name);
// Opens the existing file for reading and writing, never creating it; position
// 0. An append cut short is undone first (see BaseJournal.h). A file with no
// write permission bit for anyone is refused with 5, even for root.
void OpenBase(BaseFileState& file);
// Returned by OpenBaseForReading for a FIFO, a device or a socket.
constexpr int NotRegularFile = -1;
// Opens the existing file for reading only, never blocking; position 0.
// Returns 0, the errno of the failure (EISDIR for a directory), or
// NotRegularFile; no result is left pending.
int OpenBaseForReading(BaseFileState& file);
// Whole records: file size div 35. Counts, positions and indexes are 64-bit:
// a base may hold 2^32 records and more.
std::uint64_t RecordCount(const BaseFileState& file);
// Position at byte 35 * index, no bound check.
void SeekRecord(BaseFileState& file, std::uint64_t index);
// True when the position is at or after the file size (bytes, not records).
bool AtEnd(const BaseFileState& file);
// Reads 35 bytes at the position; fewer left fails with 100.
void ReadRecord(BaseFileState& file, RecordBytes& bytes);
void ReadRecord(BaseFileState& file, PlaneRecord& record);
// Index of the first record from record 0 on whose Number is number, or -1.
// Ends as reading the records one by one would: a trailing piece of fewer
// than 35 bytes reached before a match fails with 100. The position is left
// after the matching record, or where the reading stopped.
std::int64_t FindRecordNumber(BaseFileState& file, std::uint16_t number);
// Writes 35 bytes at the position and flushes them to the disk. A write or
// flush that fails leaves the file exactly as it was (101 for a full disk).
void WriteRecord(BaseFileState& file, const RecordBytes& bytes);
void WriteRecord(BaseFileState& file, const PlaneRecord& record);

// The steps of a change that many desks may make at once. Each lock is held
// only while bytes are written, never while a key is awaited; the kernel
// drops the locks of a desk that dies.
//
// Writes the record whole at the file's true end, found under a lock that
// every other desk adding waits for, and flushes it; the position is after
// it. A trailing piece of fewer than 35 bytes is written over.
void AppendRecord(BaseFileState& file, const RecordBytes& bytes);
// For any program adding to the base named name, open as handle: waits until
// no other program adds, undoes an import cut short, and holds the end of
// the base (held, to be given to FileLock::Unlock once the added bytes are
// flushed). size is the base's size then. 0 or an errno.
int HoldBaseEnd(const std::string& name, int handle, std::uint64_t& size, FileLock::Range& held);
// Claims the record for one booking: every other desk booking it waits
// until the claim is released; readers do not.
void ClaimRecord(BaseFileState& file, std::int64_t index);
void ReleaseRecord(BaseFileState& file, std::int64_t index);
// Reads the record from the file itself, not from the read buffer: for use
// under the claim, where it is the record as it is now.
void RereadRecord(BaseFileState& file, std::int64_t index, RecordBytes& bytes);
// Writes the record's two seat bytes and nothing else, and flushes them.
// True once they are on the disk, also when dropping their lock failed after
// that (a result is then pending all the same).
bool WriteSeat(BaseFileState& file, std::int64_t index, std::uint16_t seat);

void CloseBase(BaseFileState& file);

}  // namespace Base
