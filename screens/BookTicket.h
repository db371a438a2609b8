#pragma once
#include <cstdint>

#include "screens/BaseCommit.h"

namespace Base {

// Menu choice 4: one ticket on one plane, the passenger logged first.
void BookTicket();
// Asks the passenger's particulars of a plane that had a free seat when it
// was read, then books it as one step: SoldOut when another desk took the
// last seat meanwhile.
BookingResult WritePersonalData(std::int64_t index);

}  // namespace Base
