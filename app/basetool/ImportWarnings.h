#pragma once
// What check would report about planes an import is about to add. A base may
// hold such values, so they are imported, but said at once. Pure.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/basetool/BaseCheck.h"
#include "app/basetool/ImportRows.h"

namespace BaseTool {

// Appends a line for each problem check finds in the records of result (by
// check's own rules), each line starting with "FILE:ROW"; numbers holds the
// numbers of the base, whose records come before firstIndex, and takes the
// new ones, so a number already in the base or earlier in the input is
// reported. Returns the number of lines.
std::uint64_t ImportWarnings(const ImportResult& result, std::string_view fileName,
                             std::uint64_t firstIndex, NumberTable& numbers, std::string& lines);

}  // namespace BaseTool
