#include "app/basetool/WholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/basetool/OpenFile.h"
#include "app/basetool/ToolOutput.h"
#include "console/SystemIo.h"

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

int ReadWholeFile(const std::string& path, FileKinds kinds, std::string& bytes,
                  std::string& failure) {
  bytes.clear();
  if (path == StandardInputName) {
    const int error = ReadAll(STDIN_FILENO, bytes);
    if (error != 0) failure = SystemError("standard input", error);
    return error;
  }
  int handle = -1;
  struct stat status{};
  int error = OpenFile(path, O_RDONLY, kinds, handle, status);
  if (error != 0) {
    failure = OpenFailure(path, error, status);
    return error;
  }
  error = ReadAll(handle, bytes);
  SystemIo::Close(handle);
  if (error != 0) failure = SystemError(path, error);
  return error;
}

}  // namespace BaseTool
