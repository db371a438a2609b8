// repair: cuts the partial record a failed write or another program left at
// the end, after a backup; nothing else is changed.
#include "app/basetool/Commands.h"
#include "app/basetool/ToolHome.h"
#include "app/basetool/ToolOutput.h"

namespace BaseTool {

int RunRepair(const std::string& base) {
  Storage::Home home = OpenNamedHome(base);
  Storage::RepairReport report;
  const Storage::Status status = Storage::RepairBase(home, report);
  Storage::CloseHome(home);
  if (ReportFailed(status)) return ExitFailure;
  const std::string name = Storage::ShownName(home);
  const std::string records = CountOf(report.Records, "record");
  // An operator's repair is where a journal of another base is let go.
  if (!report.DroppedJournals.empty())
    WriteReport(name + ": removed " + report.DroppedJournals +
                ", which belonged to another base and was never applied to this one\n");
  if (!report.Cut)
    WriteReport(name + ": nothing to repair (" + records + ")\n");
  else
    WriteReport(name + ": copied to " + report.Backup + "; cut a partial record of " +
                CountOf(report.BytesCut, "byte") + " at byte " +
                std::to_string(report.Records * Storage::RecordSize) + "; " + records + " kept\n");
  return FinishOutput() ? ExitSuccess : ExitFailure;
}

}  // namespace BaseTool
