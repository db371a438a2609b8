#pragma once
// What check finds wrong in the records of a base. Pure.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/PlaneRecord.h"

namespace BaseTool {

// "record 3 (byte 70)" for the record at index 2: users count from 1, the
// byte offset is for other tools.
std::string RecordPlace(std::uint64_t index);

// Appends a line for each problem of one record (a destination length above
// 20, a time with hours above 23 or minutes above 59, an arrival other than
// the desk's computation), each line starting with where; returns their number.
std::uint32_t RecordProblems(const Storage::RecordBytes& bytes, std::string_view where,
                             std::string& lines);

// For each plane number, the first record that has it (index + 1; 0: none yet).
// Fixed in size, so finding repeats costs the same memory for any base.
struct NumberTable {
  std::array<std::uint64_t, 65536> FirstRecord{};
};

// Notes the record's number; a number seen before gives a line and 1.
std::uint32_t RepeatedNumber(NumberTable& table, std::uint16_t number, std::uint64_t index,
                             std::string_view where, std::string& lines);

}  // namespace BaseTool
