#include "app/basetool/BaseReading.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/basetool/BaseCheck.h"

namespace BaseTool {

int OpenBaseForReading(Base::BaseFileState& file, const std::string& path) {
  Base::BindBase(file, path);
  const int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return errno;
  struct stat status;
  if (fstat(handle, &status) != 0) {
    const int error = errno;
    close(handle);
    return error;
  }
  if (S_ISDIR(status.st_mode)) {
    close(handle);
    return EISDIR;
  }
  file.Handle = handle;
  file.Open = true;
  file.Size = static_cast<std::uint64_t>(status.st_size);
  return 0;
}

std::string ReadFailure(const std::string& path, std::uint64_t index, std::uint16_t result) {
  return path + ": reading " + RecordPlace(index) + " failed (result " + std::to_string(result) +
         ")";
}

}  // namespace BaseTool
