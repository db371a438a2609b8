#pragma once
#include <cstdint>
#include <string>

#include "storage/PlaneRecord.h"

namespace Base {

// Menu choice 1: the base as a paged table.
void ViewBase();

// One row of the table with its line end: the bytes the listing shows.
std::string ListingRow(std::uint16_t row, const PlaneRecord& record);

}  // namespace Base
