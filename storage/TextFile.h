#pragma once
// An append-only text file written whole at its close. Its text is collected
// in memory and goes out in one write, so a file never keeps half of what one
// open wrote: either all of it or, after a failure or an early end, none.
// Many programs may append to one file at once: each close lands whole after
// the others.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Runtime {

// Appending continues at the first end-of-file mark in the file's last
// MarkSearchLength bytes, and cuts the file there.
constexpr char EndOfFileMark = 26;
constexpr std::size_t MarkSearchLength = 128;

struct TextFile {
  std::string Name;
  int Handle = -1;
  bool Open = false;
  // Where the collected text goes: the old end, or an end-of-file mark.
  std::uint64_t WriteAt = 0;
  std::string Pending;
  bool Created = false;  // by this open: its folder's entry must reach the disk too
  // What the last close replaced, so that TakeBack can put it back.
  bool Written = false;
  std::string Covered;
  std::uint64_t WrittenEnd = 0;  // where the text written ends
};

void BindFile(TextFile& file, std::string name);
// Opens the existing file for appending. An end-of-file mark (26) in its last
// 128 bytes marks where writing continues; the file is cut there at the close.
void AppendFile(TextFile& file);
// Creates the file, or cuts an existing one to length 0.
void RewriteFile(TextFile& file);
// Creates the file, for a file seen to be missing. One that exists by now
// (made by another program on the same folder, or a probe that failed for
// another reason than its absence) is appended to as by AppendFile, never
// emptied.
void CreateFile(TextFile& file);
// Writes the collected text in one write at the file's write point as it is
// now (another program may have appended since the open), under an
// exclusive lock of the file, flushes it to the disk, and closes. A write or
// flush that fails leaves the file exactly as it was: a full disk fails with
// 101, other failures with the host's code; a file this open created, still
// empty, is removed again.
void CloseFile(TextFile& file);
// Closes without writing anything; a file this open created, still empty,
// is removed again.
void DiscardFile(TextFile& file);
// Undoes what the last CloseFile wrote, for a change of which the text was
// only one part and another part failed: the file gets back the bytes and the
// size it had (a file that open created and that holds only this text is
// removed again). Text that another program has appended after it stays, and
// so does this text then.
void TakeBack(TextFile& file);

}  // namespace Runtime
