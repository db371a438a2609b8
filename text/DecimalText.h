#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace Text {

// Decimal text of a signed 32-bit value, "-" ahead of a negative one.
std::string DecimalText(std::int32_t value);
// A count with its noun, the noun plural for any count but one: "1 record",
// "3 records".
std::string CountOf(std::uint64_t count, std::string_view noun);

}  // namespace Text
