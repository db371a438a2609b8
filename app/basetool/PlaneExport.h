#pragma once
// One plane as a CSV row or a JSON object, destinations in UTF-8. Pure.
#include <string>

#include "storage/PlaneRecord.h"

namespace BaseTool {

// The header row: the column names.
std::string PlaneCsvHeader();
std::string PlaneCsvRow(const Storage::PlaneRecord& record);
// One line of JSON, without a line end; numbers as numbers, times as text.
std::string PlaneJson(const Storage::PlaneRecord& record);

}  // namespace BaseTool
