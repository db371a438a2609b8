#pragma once
#include <cstdint>
#include <string_view>

#include "base/BaseCommit.h"
#include "base/PlaneRecord.h"
#include "runtime/CountedString.h"

namespace Base {

// Menu choice 4: one ticket on one plane, the passenger logged first.
void BookTicket();
// Asks the passenger's particulars of a plane that had a free seat when it
// was read, then books it as one step: SoldOut when another desk took the
// last seat meanwhile.
BookingResult WritePersonalData(std::int64_t index);
// The prompt at column and row followed by a non-empty typed line; an empty
// line asks again in place.
Runtime::Text EnterField(std::uint8_t column, std::uint8_t row, std::string_view prompt);

}  // namespace Base
