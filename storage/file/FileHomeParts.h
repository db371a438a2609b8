#pragma once
// Steps the file home's operations share (FileHome*.cpp only).
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "os/FileLock.h"
#include "storage/Status.h"
#include "text/DecimalText.h"

namespace Storage::File {

// Known by reference alone, so the parts stand below the home they serve.
struct FileHome;

// For the length of an operation, a wait for another program's lock that
// lasts is told through the home's stop signal, and ends at its wait limit.
struct WaitNotice {
  explicit WaitNotice(const FileHome& home);
  ~WaitNotice();
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;
  Os::FileLock::WaitWatch Before;
};

// Closes a base the operation before left open; the snapshot ends with it.
void ForgetBase(FileHome& home);

// The base open (the one the operation before left, or afresh), and one
// that may change: not beside another base's journal.
Status OpenToChange(FileHome& home);

using Text::CountOf;  // "3 records", "1 byte"

// Opens an existing regular file without blocking in the open (a FIFO would
// wait there for a writer), then checks its kind on the descriptor: a FIFO,
// a device or a directory is refused, with a Detail saying which.
Status OpenRegular(const std::string& path, int access, int& handle, struct stat& status);

// The Detail for a file found to be of another kind than regular.
Status NotRegular(const std::string& path, const struct stat& status);

}  // namespace Storage::File
