#pragma once
#include "storage/Home.h"

namespace Screens {

// Menu choice 2: planes typed and appended, one after another.
void AddRecords(Storage::Home& home);

}  // namespace Screens
