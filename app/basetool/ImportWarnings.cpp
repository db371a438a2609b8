/*
 * Steps through the encoded records alongside Rows, cuts each one out of Records and passes it to
 * the checks, which append to lines.
 */
#include "app/basetool/ImportWarnings.h"

#include <algorithm>

namespace BaseTool {

std::uint64_t ImportWarnings(const ImportResult& result, std::string_view fileName,
                             std::uint64_t firstIndex, NumberTable& numbers, std::string& lines) {
  std::uint64_t count = 0;
  for (std::size_t plane = 0; plane < result.Rows.size(); ++plane) {
    Base::RecordBytes bytes{};
    // Record n starts at n * RecordSize, so Records must hold a whole record for each entry of
    // Rows.
    std::copy_n(result.Records.data() + plane * Base::RecordSize, Base::RecordSize,
                reinterpret_cast<char*>(bytes.data()));
    const std::string where = std::string(fileName) + ":" + std::to_string(result.Rows[plane]);
    count += RecordProblems(bytes, where, lines);
    count += RepeatedNumber(numbers, Base::DecodeRecord(bytes).Number,
                            firstIndex + plane, where, lines);
  }
  return count;
}

}  // namespace BaseTool
