#pragma once
// The start shared by details and booking: the plane number asked under the
// menu, and the answer when there is no such plane.
#include <cstdint>

namespace Screens {

// An empty line, "Enter plane number: " and the number typed; its low 16 bits.
std::uint16_t AskPlaneNumber();
// "Sorry, no such plane" on the line under the typed number.
void WriteNoSuchPlane();

}  // namespace Screens
