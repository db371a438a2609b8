// orvellan-base: the ticket desk's base and passenger log from the shell.
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/basetool/CommandLine.h"
#include "app/basetool/Commands.h"
#include "app/basetool/ToolHome.h"
#include "app/basetool/ToolOutput.h"

namespace {

// Puts right what a program cut short left in the base (an import's
// journal), saying so; false after reporting a failure.
bool Recovered(Storage::Home home) {
  std::string notice;
  const Storage::Status status = Storage::RecoverBase(home, notice);
  if (!notice.empty()) BaseTool::ReportError(notice);
  const bool failed = BaseTool::ReportFailed(status);
  Storage::CloseHome(home);
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file size limit then fails with EFBIG instead of ending
  // the process, so an import can cut the base back.
  std::signal(SIGXFSZ, SIG_IGN);

  BaseTool::Arguments arguments;
  if (const int status = BaseTool::ParseArguments(argc, argv, arguments); status >= 0)
    return status;
  BaseTool::SetWaitLimit(arguments.WaitSeconds);
  // Every command first undoes an import cut short in each base it names,
  // so none sees half of one. bookings names no base: the desk's, beside its
  // log, whose state it does not need, so it goes on whatever that gives.
  if (arguments.Which == BaseTool::Command::Bookings) {
    Storage::Home base = Storage::OpenBaseOfLog(arguments.Log);
    BaseTool::LimitWaits(base);
    (void)Recovered(std::move(base));
  } else {
    std::vector<std::string> bases = {arguments.Base};
    if (arguments.Which == BaseTool::Command::Copy) bases = {arguments.Source, arguments.Destination};
    for (const std::string& base : bases)
      if (!Recovered(BaseTool::OpenNamedHome(base))) return BaseTool::ExitFailure;
  }
  switch (arguments.Which) {
    case BaseTool::Command::Init: return BaseTool::RunInit(arguments.Base);
    case BaseTool::Command::Check: return BaseTool::RunCheck(arguments.Base);
    case BaseTool::Command::Repair: return BaseTool::RunRepair(arguments.Base);
    case BaseTool::Command::Export: return BaseTool::RunExport(arguments.Base, arguments.As);
    case BaseTool::Command::Import:
      return BaseTool::RunImport(arguments.Input, arguments.Base, arguments.As);
    case BaseTool::Command::Bookings: return BaseTool::RunBookings(arguments.Log, arguments.As);
    case BaseTool::Command::Copy:
      return BaseTool::RunCopy(arguments.Source, arguments.Destination);
    case BaseTool::Command::Grant: return BaseTool::RunGrant(arguments.Role, arguments.Base);
  }
  return BaseTool::ExitFailure;
}
