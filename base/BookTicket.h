#pragma once
#include <cstdint>
#include <string_view>

#include "base/PlaneRecord.h"
#include "runtime/CountedString.h"
#include "runtime/TextFile.h"

namespace Base {

// Menu choice 4: one ticket on one plane, the passenger logged first.
void BookTicket();
// Asks the passenger's particulars and appends one entry to the log. The
// close is left for the caller to check, and the closed log comes back, so
// the entry can be taken back if the seat cannot be written.
Runtime::TextFile WritePersonalData(PlaneRecord record);
// The prompt at column and row followed by a non-empty typed line; an empty
// line asks again in place.
Runtime::Text EnterField(std::uint8_t column, std::uint8_t row, std::string_view prompt);

}  // namespace Base
