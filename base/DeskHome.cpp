/*
 * Sorts the name into server or file and fills only that side of the shared Home.
 */
#include "base/DeskHome.h"

#include "base/BaseFile.h"

namespace Base {

DeskHome Home;

void ChooseHome(std::string_view name) {
  Home.Kind = HomeOf(name);
  if (Home.Kind == HomeKind::Server) {
    Home.Server.Uri = std::string(name);
  } else {
    BindBase(BaseFile, std::string(name));
    Home.LogName = LogBeside(name);
  }
}

}  // namespace Base
