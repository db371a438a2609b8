#pragma once
// The pending result: the code a failing operation leaves for the next check.
#include <cstdint>

namespace Screens {

// A failing operation stores its code, replacing any pending one.
void SetResult(std::uint16_t code);
bool ResultPending();
// Returns the pending code and clears it.
std::uint16_t IoResult();

}  // namespace Screens
