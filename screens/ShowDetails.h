#pragma once
#include "storage/Home.h"

namespace Screens {

// Menu choice 3: one plane by its number.
void ShowDetails(Storage::Home& home);

}  // namespace Screens
