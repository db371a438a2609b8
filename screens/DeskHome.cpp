#include "screens/DeskHome.h"

#include "storage/BaseFile.h"
#include "console/Console.h"

namespace Base {

DeskHome Home;

void ChooseHome(std::string_view name) {
  Home.Kind = HomeOf(name);
  if (Home.Kind == HomeKind::Server) {
    Home.Server.Uri = std::string(name);
    // The break key and SIGTERM end a desk that waits for the server too.
    Home.Server.Stop = Console::BreakFlag();
    Home.Server.StopDescriptor = Console::SignalDescriptor();
  } else {
    BindBase(BaseFile, std::string(name));
    Home.LogName = LogBeside(name);
  }
}

}  // namespace Base
