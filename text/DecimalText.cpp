#include "text/DecimalText.h"

#include <charconv>

namespace Runtime {

std::string DecimalText(std::int32_t value) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

}  // namespace Runtime
