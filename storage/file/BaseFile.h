#pragma once
// The base file and its record operations. Each returns its failure as a
// Status naming the file; nothing here ends the program.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/FileLock.h"
#include "storage/folder/Reach.h"
#include "storage/PlaneRecord.h"
#include "storage/Status.h"

namespace Storage::File {

constexpr const char* BaseFileName = "vorla.dat";
// The piece a search reads at a time: the copy and the look at the bytes
// both stay within a core's second-level cache.
constexpr std::size_t SearchReadSize = 128 * 1024;

struct BaseFileState {
  std::string Name;
  int Handle = -1;
  bool Open = false;
  std::uint64_t Position = 0;  // byte offset
  std::uint64_t Size = 0;      // bytes; kept up to date by our own writes
  // A journal beside it that is left alone (another base's, not this
  // program's own, damaged), as the message that says so: the base is read,
  // never changed, until an operator removes the journal or a repair does.
  std::string Foreign;
};

// Records the name; the file is not touched. It is reached as it was when
// the program named it (see storage/folder/Reach.h).
void BindBase(BaseFileState& file, std::string name);
// Opens the existing file for reading and writing, never creating it; position
// 0. An append cut short is undone first (see BaseJournal.h). A file with no
// write permission bit for anyone is refused with 5, even for root.
Status OpenBase(BaseFileState& file);
// The same, with the file's status as the open took it.
Status OpenBase(BaseFileState& file, struct stat& opened);
// For a base kept open whose name, looked at just before (seen), still
// names the file open in file with the size it has there: the journals
// settled as OpenBase settles them and the size taken again as no program
// adds, the base kept open; position 0. A settle that did more than complete
// bookings (an import, a repair or a copy cut short, a journal left alone)
// may have cut or replaced the file under the name: the base is opened
// afresh then, as OpenBase opens it after its settle, with reopened true
// and its status in opened. On a failure the base is closed.
Status SettleKeptBase(BaseFileState& file, const struct stat& seen, bool& reopened,
                      struct stat& opened);
// Opens the existing file for reading only, never blocking; position 0.
// A failure names the file as ReachFailure does (EISDIR for a directory),
// or is Refused for a FIFO, a device or a socket.
Status OpenBaseForReading(BaseFileState& file);
// Opens path with access (through OpenKept), never blocking in the open (a
// FIFO would wait for a writer), and keeps it only as a regular file,
// blocking again, with handle set. A failure is as for OpenBaseForReading.
// status is the file's whenever the open succeeded.
Status OpenRegularFile(const std::string& path, int access, int& handle, struct stat& status);
// Position 0, and nothing read before is kept: every record is read from
// the file again (what another desk wrote since included).
void Rewind(BaseFileState& file);
// Whole records: file size div 35. Counts, positions and indexes are 64-bit:
// a base may hold 2^32 records and more.
std::uint64_t RecordCount(const BaseFileState& file);
// Position at byte 35 * index, no bound check.
void SeekRecord(BaseFileState& file, std::uint64_t index);
// True when the position is at or after the file size (bytes, not records).
bool AtEnd(const BaseFileState& file);
// Reads 35 bytes at the position; fewer left fails with 100.
Status ReadRecord(BaseFileState& file, RecordBytes& bytes);
Status ReadRecord(BaseFileState& file, PlaneRecord& record);
// Reads the record at index alone (not the piece after it, as ReadRecord
// does for the records that follow), under the same shared lock of its
// bytes; the position is left after it.
Status ReadOneRecord(BaseFileState& file, std::uint64_t index, RecordBytes& bytes);
// Index of the first record from record 0 on whose Number is number, or -1.
// Ends as reading the records one by one would: a trailing piece of fewer
// than 35 bytes reached before a match fails with 100. The position is left
// after the matching record, or where the reading stopped.
Status FindRecordNumber(BaseFileState& file, std::uint16_t number, std::int64_t& index);
// Writes 35 bytes at the position and flushes them to the disk. A write or
// flush that fails leaves the file exactly as it was (101 for a full disk).
Status WriteRecord(BaseFileState& file, const RecordBytes& bytes);
Status WriteRecord(BaseFileState& file, const PlaneRecord& record);

// The steps of a change that many desks may make at once. Each lock is held
// only while bytes are written, never while a key is awaited; the kernel
// drops the locks of a desk that dies.
//
// Writes the record whole at the file's true end, found under a lock that
// every other desk adding waits for, and flushes it; the position is after
// it. A trailing piece of fewer than 35 bytes is written over.
Status AppendRecord(BaseFileState& file, const RecordBytes& bytes);
// For any program adding to the base named name, open as handle: waits until
// no other program adds, undoes an import cut short, and holds the end of
// the base (held, to be given to Os::FileLock::Unlock once the added bytes are
// flushed). size is the base's size then. A failure names the base, or the
// journal left alone that stops the adding.
Status HoldBaseEnd(const std::string& name, int handle, std::uint64_t& size,
                   Os::FileLock::Range& held);
// Claims the record for one booking: every other desk booking it waits
// until the claim is released; readers do not.
Status ClaimRecord(BaseFileState& file, std::int64_t index);
Status ReleaseRecord(BaseFileState& file, std::int64_t index);
// Reads the record from the file itself, not from the read buffer: for use
// under the claim, where it is the record as it is now.
Status RereadRecord(BaseFileState& file, std::int64_t index, RecordBytes& bytes);
// Writes the record's two seat bytes and nothing else, without a flush (a
// booking's intent, flushed before, redoes them after a power cut). written
// is true once any of them may have changed, also when the write failed
// half way or dropping their lock failed after it (the failure comes back
// all the same).
Status WriteSeat(BaseFileState& file, std::int64_t index, std::uint16_t seat, bool& written);

Status CloseBase(BaseFileState& file);

}  // namespace Storage::File
