#pragma once
// The start shared by details and booking: the plane number asked under the
// menu, the plane found, and the answer when there is no such plane.
#include <cstdint>

#include "storage/Home.h"

namespace Screens {

// An empty line, "Enter plane number: " and the number typed; its low 16 bits.
std::uint16_t AskPlaneNumber();
// "Sorry, no such plane" on the line under the typed number.
void WriteNoSuchPlane();
// Asks the number and finds the plane in one step (its index and record).
// None: "Sorry, no such plane" under the number, and false. Found: the screen
// cleared for the plane's own, and true.
bool AskForPlane(Storage::Home& home, Storage::FoundPlane& found);

}  // namespace Screens
