#include "app/basetool/WholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/basetool/OpenFile.h"
#include "app/basetool/ToolOutput.h"
#include "os/FileLock.h"
#include "os/SystemIo.h"

namespace BaseTool {

namespace {

constexpr std::size_t ReadBlock = 64 * 1024;

int ReadAll(int handle, std::string& bytes) {
  char block[ReadBlock];
  for (;;) {
    const SystemIo::Transfer read = SystemIo::ReadSome(handle, block, sizeof block);
    if (read.Error != 0) return read.Error;
    if (read.Done == 0) return 0;
    bytes.append(block, read.Done);
  }
}

}  // namespace

int ReadWholeFile(const std::string& path, std::string& bytes, std::string& failure) {
  bytes.clear();
  if (path == StandardInputName) {
    const int error = ReadAll(STDIN_FILENO, bytes);
    if (error != 0) failure = SystemError("standard input", error);
    return error;
  }
  int handle = -1;
  struct stat status{};
  int error = OpenFile(path, O_RDONLY, handle, status);
  if (error != 0) {
    failure = OpenFailure(path, error, status);
    return error;
  }
  // Read under a shared lock, as a desk appends to the passenger log under
  // an exclusive one: never half an entry.
  if (S_ISREG(status.st_mode)) {
    error = FileLock::Lock(handle, FileLock::Mode::Shared, FileLock::WholeFile);
    if (error != 0) failure = SystemError(path, error);
  }
  if (error == 0) {
    error = ReadAll(handle, bytes);
    if (error != 0) failure = SystemError(path, error);
  }
  SystemIo::Close(handle);  // and the lock with it
  return error;
}

}  // namespace BaseTool
