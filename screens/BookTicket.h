#pragma once
#include <cstdint>

#include "storage/Home.h"

namespace Screens {

// Menu choice 4: one ticket on one plane, the passenger logged first.
void BookTicket(Storage::Home& home);
// Asks the passenger's particulars of a plane that had a free seat when it
// was read, then books it as one step: SoldOut when another desk took the
// last seat meanwhile.
Storage::Booking WritePersonalData(Storage::Home& home, std::int64_t index);

}  // namespace Screens
