#include "app/basetool/BaseReading.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "app/basetool/BaseCheck.h"
#include "console/SystemIo.h"

namespace BaseTool {

int OpenBaseForReading(Base::BaseFileState& file, const std::string& path) {
  Base::BindBase(file, path);
  struct stat status;
  const SystemIo::Opened opened = SystemIo::OpenStat(path.c_str(), O_RDONLY | O_CLOEXEC, status);
  if (opened.Error != 0) return opened.Error;
  const int handle = opened.Handle;
  if (S_ISDIR(status.st_mode)) {
    SystemIo::Close(handle);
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
