// orvellan-base: the ticket desk's base and passenger log from the shell.
#include <csignal>

#include "app/basetool/CommandLine.h"
#include "app/basetool/Commands.h"
#include "app/basetool/ServerCommands.h"
#include "app/basetool/ToolOutput.h"

int main(int argc, char** argv) {
  // A write past the file size limit then fails with EFBIG instead of ending
  // the process, so an import can cut the base back.
  std::signal(SIGXFSZ, SIG_IGN);

  BaseTool::Arguments arguments;
  if (const int status = BaseTool::ParseArguments(argc, argv, arguments); status >= 0)
    return status;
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
  }
  return BaseTool::Status::Failure;
}
