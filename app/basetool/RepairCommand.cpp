// repair: cuts the partial record a failed write or another program left at
// the end, after a backup; nothing else is changed.
#include "app/basetool/Commands.h"
#include "app/basetool/ServerCommands.h"
#include "storage/BaseHome.h"
#include "storage/FileHome.h"
#include "app/basetool/ToolOutput.h"
#include "storage/PlaneRecord.h"

namespace BaseTool {

// All or none, as the file home repairs (see storage/RepairJournal.h): a
// repair cut short is settled by the next opening of the base.
int RunRepair(const std::string& base) {
  if (Base::IsServerName(base)) return RunServerRepair(base);
  Base::FileHome home = Base::OpenFileHome(base, {});
  Base::RepairReport report;
  const Base::Status status = Base::Repair(home, report);
  Base::Close(home);
  if (Base::Failed(status)) {
    ReportError(status.Detail);
    return Status::Failure;
  }
  const std::string records = Plural(report.Records, "record");
  if (!report.Cut) {
    WriteReport(base + ": nothing to repair (" + records + ")\n");
  } else {
    WriteReport(base + ": copied to " + report.Backup + "; cut a partial record of " +
                Plural(report.BytesCut, "byte") + " at byte " +
                std::to_string(report.Records * Base::RecordSize) + "; " + records + " kept\n");
  }
  return FinishOutput() ? Status::Success : Status::Failure;
}

}  // namespace BaseTool
