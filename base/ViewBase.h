#pragma once
#include <cstdint>

#include "base/PlaneRecord.h"
#include "runtime/TextFile.h"

namespace Base {

// Menu choice 1: the base as a paged table.
void ViewBase();

// One row of the table, with its line end, added to the text of out (which
// must be open): the same bytes the listing shows.
void WriteListingRow(Runtime::TextFile& out, std::uint16_t row, const PlaneRecord& record);

}  // namespace Base
