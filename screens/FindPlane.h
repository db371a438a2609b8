#pragma once
// The two shared routines on the base file.
#include <cstdint>

#include "storage/BaseFile.h"

namespace Base {

// Leaves the file open and positioned after its last whole record.
void OpenBaseAtEnd(BaseFileState& file);

// Index of the first record in file order with this number, or -1. Opens and
// closes the base itself. The index is 64-bit: a narrower one would wrap in a
// large base and show or book another plane.
std::int64_t FindPlane(std::uint16_t number);

}  // namespace Base
