#pragma once
#include "storage/Home.h"

namespace Screens {

// Menu choice 2: planes typed and appended, one after another.
void AddRecords(Base::Home& home);

}  // namespace Screens
