#include "app/basetool/OpenFile.h"

#include <cerrno>
#include <fcntl.h>

#include "app/basetool/ToolOutput.h"
#include "os/SystemIo.h"
#include "storage/SystemFailure.h"

namespace BaseTool {

namespace {

constexpr int CommonFlags = O_NOCTTY | O_CLOEXEC;

int Fail(int handle, int error) {
  Os::SystemIo::Close(handle);
  return error;
}

}  // namespace

int OpenFile(const std::string& path, int access, int& handle, struct stat& status) {
  // A pipe is opened as its readers expect, waiting for a writer: a reader
  // that did not wait could find the pipe empty, or miss a writer that came
  // and went. What was opened is checked again on its descriptor.
  const bool pipe = Os::SystemIo::StatPath(path.c_str(), status) == 0 && S_ISFIFO(status.st_mode);
  const Os::SystemIo::Opened opened =
      Os::SystemIo::OpenStat(path.c_str(), access | (pipe ? 0 : O_NONBLOCK) | CommonFlags, status);
  handle = opened.Handle;
  if (opened.Error != 0) return opened.Error;
  if (S_ISDIR(status.st_mode)) return Fail(handle, EISDIR);
  if (S_ISFIFO(status.st_mode)) return 0;
  if (!S_ISREG(status.st_mode)) return Fail(handle, NotAFile);
  if (const int error = Os::SystemIo::SetBlocking(handle); error != 0) return Fail(handle, error);
  return 0;
}

std::string OpenFailure(const std::string& path, int error, const struct stat& status) {
  if (error != NotAFile) return SystemError(path, error);
  return Storage::NotRegularMessage(path, status.st_mode);
}

}  // namespace BaseTool
