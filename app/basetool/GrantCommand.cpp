// grant: a database role made a clerk of a server's base.
#include "app/basetool/Commands.h"
#include "app/basetool/ToolHome.h"
#include "app/basetool/ToolOutput.h"

namespace BaseTool {

int RunGrant(const std::string& role, const std::string& base) {
  Base::Home home = OpenNamedHome(base);
  const Base::Status status = Base::GrantClerk(home, role);
  Base::CloseHome(home);
  if (ReportFailed(status)) return ExitFailure;
  WriteReport(Base::ShownName(home) + ": " + role +
              " may now read the base, add planes and book seats, and change nothing else\n");
  return FinishOutput() ? ExitSuccess : ExitFailure;
}

}  // namespace BaseTool
