#pragma once
// What check would report about a plane an import is about to add. A base
// may hold such values, so they are imported, but said at once. Pure.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/basetool/BaseCheck.h"

namespace BaseTool {

// Appends a line for each problem check finds in the record (by check's own
// rules), each line starting with "FILE:ROW"; numbers holds the numbers of
// the records before index and takes this one's, so a number already in the
// base or earlier in the input is reported. Returns the number of lines.
std::uint32_t PlaneWarnings(const Storage::RecordBytes& record, std::string_view fileName,
                            std::uint32_t row, std::uint64_t index, NumberTable& numbers,
                            std::string& lines);

}  // namespace BaseTool
