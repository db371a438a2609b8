#pragma once
#include "storage/ClockTime.h"

namespace Screens {

// Takes hours:minutes at the cursor, asking again in place until both parts
// are numbers; the stored time is normalised one step.
void EnterTime(Storage::ClockTime& time);

}  // namespace Screens
