/*
 * Sums the lines that two checks append for one record, on its own values and on its number among
 * earlier ones, under a shared FILE:ROW prefix.
 */
#include "app/basetool/ImportWarnings.h"

namespace BaseTool {

std::uint32_t PlaneWarnings(const Storage::RecordBytes& record, std::string_view fileName,
                            std::uint32_t row, std::uint64_t index, NumberTable& numbers,
                            std::string& lines) {
  const std::string where = std::string(fileName) + ":" + std::to_string(row);
  return RecordProblems(record, where, lines) +
         RepeatedNumber(numbers, Storage::DecodeRecord(record).Number, index, where, lines);
}

}  // namespace BaseTool
