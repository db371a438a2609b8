// init: a new, empty base; an existing file is never touched.
#include <cerrno>
#include <fcntl.h>

#include "app/basetool/Commands.h"
#include "app/basetool/ServerCommands.h"
#include "storage/BaseHome.h"
#include "app/basetool/ToolOutput.h"
#include "os/SystemIo.h"

namespace BaseTool {

int RunInit(const std::string& base) {
  if (Base::IsServerName(base)) return RunServerInit(base);
  const SystemIo::Opened opened =
      SystemIo::Open(base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (opened.Error != 0) {
    ReportError(opened.Error == EEXIST ? base + ": already exists; init creates only a new base"
                                       : SystemError(base, opened.Error));
    return Status::Failure;
  }
  int error = SystemIo::Sync(opened.Handle);
  if (const int closed = SystemIo::Close(opened.Handle); error == 0) error = closed;
  if (error != 0) {
    ReportError(SystemError(base, error));
    return Status::Failure;
  }
  WriteReport(base + ": created an empty base\n");
  return FinishOutput() ? Status::Success : Status::Failure;
}

}  // namespace BaseTool
