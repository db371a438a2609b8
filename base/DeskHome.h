#pragma once
// The desk's base: where it lives, chosen once at the start. The menu's
// operations ask it, so the same screens work on a file or on a server.
#include <string>
#include <string_view>

#include "base/BaseHome.h"
#include "base/ServerBase.h"

namespace Base {

// The environment variable naming the base when no --base is given.
constexpr const char* BaseVariable = "ORVELLAN_BASE";

struct DeskHome {
  HomeKind Kind = HomeKind::File;
  std::string LogName;  // the file home's passenger log: the vorla.txt beside the base
  ServerLink Server;    // the server home's connection
};

extern DeskHome Home;

// The name given (--base, else ORVELLAN_BASE, else vorla.dat); a file name
// binds the base file, a URI the server. Nothing is opened yet. Called once
// the console has started.
void ChooseHome(std::string_view name);

}  // namespace Base
