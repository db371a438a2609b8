#pragma once
// The program-wide file object for the base, and its record operations.
// Each operation that fails leaves its code pending; the caller checks.
#include <cstdint>
#include <string>

#include "base/PlaneRecord.h"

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
// Writes 35 bytes at the position and flushes them to the disk. A write that
// fails part way cuts the file back to its last whole record (101).
void WriteRecord(BaseFileState& file, const RecordBytes& bytes);
void WriteRecord(BaseFileState& file, const PlaneRecord& record);
void CloseBase(BaseFileState& file);

}  // namespace Base
