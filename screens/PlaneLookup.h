#pragma once
// The start shared by details and booking: the plane number asked under the menu.
#include <cstdint>

#include "storage/PlaneRecord.h"

namespace Base {

// An empty line, "Enter plane number: " and the number typed; its low 16 bits.
std::uint16_t AskPlaneNumber();
// "Sorry, no such plane" on the line under the typed number.
void WriteNoSuchPlane();
// Opens the base, positions at the plane's index and reads its record; the
// base stays open.
RecordBytes OpenAtPlane(std::uint64_t index);

}  // namespace Base
