// init: a new, empty base; an existing one is never touched.
#include "app/basetool/Commands.h"
#include "app/basetool/ToolHome.h"
#include "app/basetool/ToolOutput.h"

namespace BaseTool {

int RunInit(const std::string& base) {
  Storage::Home home = OpenNamedHome(base);
  bool created = false;
  const Storage::Status status = Storage::CreateBase(home, created);
  Storage::CloseHome(home);
  // The home is already closed here, so no return below has to do it.
  if (ReportFailed(status)) return ExitFailure;
  const std::string name = Storage::ShownName(home);
  // An existing base is not a failed status: CreateBase succeeds and leaves created false, which
  // must still end as a failure.
  if (!created) {
    ReportError(name + ": already exists; init creates only a new base");
    return ExitFailure;
  }
  WriteReport(name + ": created an empty base\n");
  return FinishOutput() ? ExitSuccess : ExitFailure;
}

}  // namespace BaseTool
