/*
 * Opens a base for reading and turns failures of the open or of a record read into messages.
 * OpenBaseForReading leaves its message to the caller, whereas ReadFailed, called after a read,
 * also closes the base and reports the failure itself.
 */
#include "app/basetool/BaseReading.h"

#include <sys/stat.h>

#include "app/basetool/BaseCheck.h"
#include "app/basetool/OpenFile.h"
#include "app/basetool/ToolOutput.h"
#include "storage/IoResult.h"

namespace BaseTool {

int OpenBaseForReading(Base::BaseFileState& file, const std::string& path,
                       std::string& failure) {
  Base::BindBase(file, path);
  const int error = Base::OpenBaseForReading(file);
  if (error != 0) {
    // The kind only names the file in the message; it was refused on its descriptor.
    struct stat status{};
    if (error == NotAFile) stat(path.c_str(), &status);
    failure = OpenFailure(path, error, status);
  }
  return error;
}

std::string ReadFailure(const std::string& path, std::uint64_t index, std::uint16_t result) {
  return path + ": reading " + RecordPlace(index) + " failed (result " + std::to_string(result) +
         ")";
}

bool ReadFailed(Base::BaseFileState& file, const std::string& path, std::uint64_t index) {
  // Taken before the base is closed, so the result reported is the read's own.
  const std::uint16_t result = Runtime::IoResult();
  if (result == 0) return false;
  Base::CloseBase(file);
  // Drops whatever result the close left, so a later check does not take it for its own.
  Runtime::IoResult();
  FinishOutput();
  ReportError(ReadFailure(path, index, result));
  return true;
}

}  // namespace BaseTool
