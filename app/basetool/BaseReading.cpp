#include "app/basetool/BaseReading.h"

#include <fcntl.h>

#include "app/basetool/BaseCheck.h"
#include "app/basetool/OpenFile.h"

namespace BaseTool {

int OpenBaseForReading(Base::BaseFileState& file, const std::string& path,
                       std::string& failure) {
  Base::BindBase(file, path);
  int handle = -1;
  struct stat status{};
  if (const int error = OpenFile(path, O_RDONLY, FileKinds::Regular, handle, status);
      error != 0) {
    failure = OpenFailure(path, error, status);
    return error;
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
