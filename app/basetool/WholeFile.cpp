#include "app/basetool/WholeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

int ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  if (path == StandardInputName) return ReadAll(STDIN_FILENO, bytes);
  struct stat status;
  const SystemIo::Opened opened = SystemIo::OpenStat(path.c_str(), O_RDONLY | O_CLOEXEC, status);
  if (opened.Error != 0) return opened.Error;
  int error = S_ISDIR(status.st_mode) ? EISDIR : 0;
  if (error == 0) error = ReadAll(opened.Handle, bytes);
  SystemIo::Close(opened.Handle);
  return error;
}

}  // namespace BaseTool
