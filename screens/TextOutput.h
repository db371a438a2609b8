#pragma once
// The write operations to the console, with their width rules.
// While a result is pending they write nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "text/DecimalText.h"

namespace Screens {

void WriteText(std::string_view text, std::int16_t width = 0);
void WriteNumber(std::int32_t value, std::int16_t width = 0);
void WriteLineEnd();

}  // namespace Screens
