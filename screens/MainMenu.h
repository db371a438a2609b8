#pragma once
#include "storage/Home.h"

namespace Screens {

// The menu loop on the desk's base; returns never: the program ends from within.
[[noreturn]] void MainMenu(Storage::Home& home);

}  // namespace Screens
