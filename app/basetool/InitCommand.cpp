// init: a new, empty base; an existing file is never touched.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "app/basetool/Commands.h"
#include "app/basetool/ToolOutput.h"

namespace BaseTool {

int RunInit(const std::string& base) {
  const int handle = open(base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (handle < 0) {
    const int error = errno;
    ReportError(error == EEXIST ? base + ": already exists; init creates only a new base"
                                : SystemError(base, error));
    return Status::Failure;
  }
  int error = fsync(handle) == 0 ? 0 : errno;
  if (close(handle) != 0 && error == 0) error = errno;
  if (error != 0) {
    ReportError(SystemError(base, error));
    return Status::Failure;
  }
  WriteReport(base + ": created an empty base\n");
  return FinishOutput() ? Status::Success : Status::Failure;
}

}  // namespace BaseTool
