#include "app/basetool/BaseReading.h"

#include "app/basetool/BaseCheck.h"

namespace BaseTool {

int OpenBaseForReading(Base::BaseFileState& file, const std::string& path) {
  Base::BindBase(file, path);
  return Base::OpenBaseForReading(file);
}

std::string ReadFailure(const std::string& path, std::uint64_t index, std::uint16_t result) {
  return path + ": reading " + RecordPlace(index) + " failed (result " + std::to_string(result) +
         ")";
}

}  // namespace BaseTool
