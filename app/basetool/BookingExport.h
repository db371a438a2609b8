#pragma once
// One booking as a CSV row or a JSON object, its texts in UTF-8. Pure.
#include <string>

#include "app/basetool/BookingLog.h"

namespace BaseTool {

std::string BookingCsvHeader();
std::string BookingCsvRow(const Booking& booking);
// One line of JSON, without a line end.
std::string BookingJson(const Booking& booking);

}  // namespace BaseTool
