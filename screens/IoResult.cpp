#include "screens/IoResult.h"

namespace Screens {

namespace {
// One per process; 0 means nothing failed since the last check.
std::uint16_t Pending = 0;
}  // namespace

void SetResult(std::uint16_t code) { Pending = code; }

bool ResultPending() { return Pending != 0; }

std::uint16_t IoResult() {
  const std::uint16_t code = Pending;
  Pending = 0;
  return code;
}

}  // namespace Screens
