#pragma once
// An append-only text file written whole at its close. Its text is collected
// in memory and goes out in one write, so a file never keeps half of what one
// open wrote: either all of it or, after a failure or an early end, none.
// Many programs may append to one file at once: each close lands whole after
// the others.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "storage/folder/Reach.h"
#include "storage/Status.h"
#include "storage/TextEnd.h"

namespace Storage::File {

struct TextFile {
  std::string Name;
  int Handle = -1;
  bool Open = false;
  // Where the collected text goes: the old end, or an end-of-file mark;
  // found in a file of this size.
  std::uint64_t WriteAt = 0;
  std::uint64_t SizeSeen = 0;
  std::string Pending;
  bool Created = false;  // by this open: its folder's entry must reach the disk too
  // Each close's text begins a line of its own: a file that ends inside a
  // line (cut by hand or by another program) gets a CR LF first.
  bool OwnLines = false;
  // False for a text whose journal redoes it after a power cut: the close
  // writes it without waiting for the disk, and the journal's owner flushes.
  bool Flush = true;
  // What the last close replaced, so that TakeBack can put it back, and
  // what it wrote where, so that TakeBack touches only that.
  bool Written = false;
  std::string Covered;
  std::uint64_t WrittenEnd = 0;  // where the text written ends
  std::string WrittenText;
  std::uint64_t WrittenDevice = 0;
  std::uint64_t WrittenInode = 0;
};

// Records the name; every open of it reaches it as it was when the program
// named it (see storage/folder/Reach.h).
void BindFile(TextFile& file, std::string name);

// What a close is about to write over, found under the file's exclusive
// lock: the file's identity, its size, and where the text goes (the bytes
// from there to the end are end-of-file marks).
struct WritePlan {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
  std::uint64_t WriteAt = 0;
};
// True when the named file can be opened, as an existing file, for reading
// and writing, and has a write permission bit: a file with none counts as
// absent even for root, who could open it. Probes only; never fails.
bool WritableFileExists(std::string_view name);
// Opens the existing file for appending. Trailing end-of-file marks mark
// where writing continues; the file is cut there at the close.
Storage::Status AppendFile(TextFile& file);
// Creates the file, or cuts an existing one to length 0.
Storage::Status RewriteFile(TextFile& file);
// Creates the file, for a file seen to be missing. One that exists by now
// (made by another program on the same folder, or a probe that failed for
// another reason than its absence) is appended to as by AppendFile, never
// emptied.
Storage::Status CreateFile(TextFile& file);
// Which file is open and where its text ends now, without its lock: where
// a close would write if it came now (other programs only append after it).
struct TextEndSeen {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t End = 0;
};
Storage::Status SeeTextEnd(const TextFile& file, TextEndSeen& seen);
// Writes the collected text in one write at the file's write point as it is
// now (another program may have appended since the open), under an
// exclusive lock of the file, flushes it to the disk, and closes. A write or
// flush that fails leaves the file exactly as it was: a full disk fails with
// 101, other failures with the host's code; a file this open created, still
// empty, is removed again.
Storage::Status CloseFile(TextFile& file);
// The same, with a step run under the lock before the first byte is written
// (a journal of what the write covers); its failure writes nothing.
Storage::Status CloseFile(TextFile& file,
                          const std::function<Storage::Status(const WritePlan&)>& before);
// Closes without writing anything; a file this open created, still empty,
// is removed again.
Storage::Status DiscardFile(TextFile& file);
// Undoes what the last CloseFile wrote, for a change of which the text was
// only one part and another part failed: the file gets back the bytes and the
// size it had (a file that open created and that holds only this text is
// removed again). Text that another program has appended after it stays, and
// so does this text then; so does a text no longer at the file's end as it
// was written (the file cut and written again, or another file put under
// its name).
Storage::Status TakeBack(TextFile& file);

}  // namespace Storage::File
