#pragma once
// Small text helpers shared by the screens.
#include <cstdint>
#include <string_view>

#include "text/CountedString.h"

namespace Dialog {

// text brought to exactly width characters: blanks added, or cut.
Runtime::Text PadRight(std::string_view text, std::uint8_t width);
// Decimal text.
Runtime::Text NumberText(std::int32_t value);

}  // namespace Dialog
