#pragma once
// The text form of a clock time and its one-step normalisation.
#include "storage/ClockTime.h"
#include "text/CountedString.h"

namespace Storage {

// HH:MM with at least two digits each: 07:05, 176:05, 255:255.
Text::ShortText FormatTime(ClockTime time);
// Minutes of 60 or more carry one hour; then hours of 24 or more lose 24.
void NormalizeTime(ClockTime& time);
// Departure plus flight time, field by field modulo 256, then one
// normalising step: the arrival a new plane is stored with.
ClockTime ArrivalTime(ClockTime time, ClockTime departure);

}  // namespace Storage
