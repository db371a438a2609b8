// orvellan-base: the ticket desk's base and passenger log from the shell.
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "app/basetool/BaseAppend.h"
#include "app/basetool/CommandLine.h"
#include "app/basetool/Commands.h"
#include "app/basetool/ServerCommands.h"
#include "app/basetool/ToolOutput.h"
#include "storage/BaseFile.h"
#include "storage/BaseHome.h"

int main(int argc, char** argv) {
  // A write past the file size limit then fails with EFBIG instead of ending
  // the process, so an import can cut the base back.
  std::signal(SIGXFSZ, SIG_IGN);

  BaseTool::Arguments arguments;
  if (const int status = BaseTool::ParseArguments(argc, argv, arguments); status >= 0)
    return status;
  // Every command first undoes an import cut short in each base file it
  // names, so none sees half of one. bookings names no base: the desk's,
  // beside its log, whose state it does not need, so it goes on whatever that
  // gives. A server's base has no journal.
  const bool bookings = arguments.Which == BaseTool::Command::Bookings;
  std::vector<std::string> bases;
  if (bookings)
    bases = {(std::filesystem::path(arguments.Log).parent_path() / Base::BaseFileName).string()};
  else if (arguments.Which == BaseTool::Command::Copy)
    bases = {arguments.Source, arguments.Destination};
  else
    bases = {arguments.Base};
  for (const std::string& base : bases) {
    if (Base::IsServerName(base)) continue;
    if (const std::string failure = BaseTool::UndoCutShortAppend(base); !failure.empty()) {
      BaseTool::ReportError(failure);
      if (!bookings) return BaseTool::Status::Failure;
    }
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
  }
  return BaseTool::Status::Failure;
}
