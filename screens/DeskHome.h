#pragma once
// The desk's base: where it lives, chosen once at the start. The menu's
// operations ask it, so the same screens work on a file or on a server.
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/BaseHome.h"
#include "storage/PassengerEntry.h"
#include "storage/ServerBase.h"

namespace Base {

// The environment variable naming the base when no --base is given.
constexpr const char* BaseVariable = "ORVELLAN_BASE";

// The server's record of the plane last shown before a booking's dialogue.
struct ShownPlane {
  std::int64_t Index = -1;
  RecordBytes Bytes{};
};

struct DeskHome {
  HomeKind Kind = HomeKind::File;
  ShownPlane Shown;
  // The file home's passenger log: the vorla.txt beside the base.
  std::string LogName = PassengerLogName;
  ServerLink Server;    // the server home's connection
};

extern DeskHome Home;

// The name given (--base, else ORVELLAN_BASE, else vorla.dat); a file name
// binds the base file, a URI the server. Nothing is opened yet. Called once
// the console has started.
void ChooseHome(std::string_view name);

}  // namespace Base
