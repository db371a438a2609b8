#pragma once
// Small text helpers shared by the screens.
#include <cstdint>
#include <string_view>

#include "text/CountedString.h"

namespace Screens {

// text brought to exactly width characters: blanks added, or cut.
Text::ShortText PadRight(std::string_view text, std::uint8_t width);
// Decimal text.
Text::ShortText NumberText(std::int32_t value);

}  // namespace Screens
