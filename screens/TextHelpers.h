#pragma once
// Small text and file helpers shared by the base's screens.
#include <cstdint>
#include <string_view>

#include "text/CountedString.h"

namespace Dialog {

// text brought to exactly width characters: blanks added, or cut.
Runtime::Text PadRight(std::string_view text, std::uint8_t width);
// Decimal text.
Runtime::Text NumberText(std::int32_t value);
// True when the named file can be opened, as an existing file, for reading
// and writing, and has a write permission bit. Never stops the program and
// leaves no result pending.
bool FileExists(std::string_view name);

}  // namespace Dialog
