#pragma once

namespace Base {

// Menu choice 2: planes typed and appended, one after another.
void AddRecords();

}  // namespace Base
