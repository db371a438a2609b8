#include "app/basetool/OpenFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "app/basetool/ToolOutput.h"

namespace BaseTool {

namespace {

constexpr int CommonFlags = O_NOCTTY | O_CLOEXEC;

int Fail(int handle, int error) {
  close(handle);
  return error;
}

const char* KindName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}


// Waits for the pipe's writer; the path must still name the same pipe.
int ReopenPipe(const std::string& path, int access, int& handle, struct stat& status) {
  const struct stat first = status;
  handle = open(path.c_str(), access | CommonFlags);
  if (handle < 0) return errno;
  if (fstat(handle, &status) != 0) return Fail(handle, errno);
  if (!S_ISFIFO(status.st_mode) || status.st_dev != first.st_dev ||
      status.st_ino != first.st_ino)
    return Fail(handle, NotAFile);
  return 0;
}

}  // namespace

int OpenFile(const std::string& path, int access, FileKinds kinds, int& handle,
             struct stat& status) {
  handle = open(path.c_str(), access | O_NONBLOCK | CommonFlags);
  if (handle < 0) return errno;
  if (fstat(handle, &status) != 0) return Fail(handle, errno);
  if (S_ISDIR(status.st_mode)) return Fail(handle, EISDIR);
  if (S_ISFIFO(status.st_mode) && kinds == FileKinds::RegularOrPipe) {
    // The first descriptor stays open until the second is: a writer that
    // came meanwhile may have written and gone, and its bytes live only as
    // long as the pipe has a reader.
    const int first = handle;
    const int error = ReopenPipe(path, access, handle, status);
    close(first);
    return error;
  }
  if (!S_ISREG(status.st_mode)) return Fail(handle, NotAFile);
  const int flags = fcntl(handle, F_GETFL);
  if (flags < 0 || fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0) return Fail(handle, errno);
  return 0;
}

std::string OpenFailure(const std::string& path, int error, const struct stat& status) {
  if (error != NotAFile) return SystemError(path, error);
  return path + ": " + KindName(status.st_mode) + ", not a regular file";
}

}  // namespace BaseTool
