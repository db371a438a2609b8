/*
 * Makes fixed-width and decimal short texts for the screens.
 */
#include "screens/TextHelpers.h"

#include <string>

#include "screens/KeyChoice.h"
#include "text/DecimalText.h"

namespace Screens {

Text::ShortText PadRight(std::string_view text, std::uint8_t width) {
  if (text.size() >= width) return Text::MakeText(text.substr(0, width));
  // Here width exceeds the size, so the cast loses nothing: "ab" in 5 gets 3 blanks.
  return Text::Concat(text, RepeatChar(' ', static_cast<std::uint8_t>(width - text.size())).View());
}

Text::ShortText NumberText(std::int32_t value) { return Text::MakeText(Text::DecimalText(value)); }

}  // namespace Screens
