#pragma once
#include <cstdint>
#include <string>

namespace Runtime {

// Decimal text of a signed 32-bit value, "-" ahead of a negative one.
std::string DecimalText(std::int32_t value);

}  // namespace Runtime
