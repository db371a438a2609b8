// grant: a database role made a clerk of a server's base.
#include "app/basetool/Commands.h"
#include "app/basetool/ToolHome.h"
#include "app/basetool/ToolOutput.h"

namespace BaseTool {

int RunGrant(const std::string& role, const std::string& base) {
  Storage::Home home = OpenNamedHome(base);
  const Storage::Status status = Storage::GrantClerk(home, role);
  Storage::CloseHome(home);
  if (ReportFailed(status)) return ExitFailure;
  WriteReport(Storage::ShownName(home) + ": " + role +
              " may now read the base, add planes and book seats, and change nothing else\n");
  return FinishOutput() ? ExitSuccess : ExitFailure;
}

}  // namespace BaseTool
