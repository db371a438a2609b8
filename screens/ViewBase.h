#pragma once
#include <cstdint>
#include <string>

#include "storage/Home.h"
#include "storage/PlaneRecord.h"

namespace Screens {

// Menu choice 1: the base as a paged table.
void ViewBase(Storage::Home& home);

// One row of the table with its line end: the bytes the listing shows.
std::string ListingRow(std::uint16_t row, const Storage::PlaneRecord& record);

}  // namespace Screens
