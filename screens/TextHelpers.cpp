#include "screens/TextHelpers.h"

#include <string>

#include "screens/KeyChoice.h"
#include "text/DecimalText.h"

namespace Dialog {

Runtime::Text PadRight(std::string_view text, std::uint8_t width) {
  if (text.size() >= width) return Runtime::MakeText(text.substr(0, width));
  return Runtime::Concat(text, RepeatChar(' ', static_cast<std::uint8_t>(width - text.size())).View());
}

Runtime::Text NumberText(std::int32_t value) { return Runtime::MakeText(Runtime::DecimalText(value)); }

}  // namespace Dialog
