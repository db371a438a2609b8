/*
 * Copies text for display, writing control characters and malformed bytes as \xNN. VisibleText
 * decodes one character at a time and either copies its bytes or escapes them. It would escape
 * line feeds and tabs too, so VisibleLines cuts the message at these, passes the pieces through
 * VisibleText and puts the separators back itself.
 */
#include "text/VisibleText.h"

#include <cstdint>

#include "text/Utf8Decode.h"

namespace Text {

namespace {

constexpr char32_t Delete = 127;

void AppendEscaped(std::string& out, char byte) {
  constexpr std::string_view Digits = "0123456789abcdef";
  // Where char is signed, a byte such as 0x9b would be negative and give a wrong index into
  // Digits.
  const auto value = static_cast<std::uint8_t>(byte);
  out += "\\x";
  out += Digits[value >> 4];
  out += Digits[value & 0xF];
}

}  // namespace

std::string VisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    const Text::Utf8Decoded decoded = Text::DecodeUtf8(text.substr(position));
    // A sequence cut short by the end of the text counts as malformed here. It reports 0 bytes
    // used, so the step of 1 below is what keeps the loop moving.
    const bool valid = decoded.Status == Text::Utf8Status::Character;
    const char32_t c = decoded.Character;
    // A malformed byte is shown alone; the next may start a character.
    position += valid ? decoded.Used : 1;
    // C1 controls (U+0080 to U+009F) act as escapes on some terminals too.
    if (!valid || c < 32 || c == Delete || (c >= 0x80 && c < 0xA0)) {
      for (std::size_t at = start; at < position; ++at) AppendEscaped(out, text[at]);
    } else {
      out += text.substr(start, position - start);
    }
  }
  return out;
}

std::string VisibleLines(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string out;
  for (;;) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The tab is searched again after each cut, as positions shift with the removed prefix. A line
    // ending in a tab leaves nothing and stops the loop.
    for (std::size_t tab = line.find('\t'); !line.empty(); tab = line.find('\t')) {
      out += VisibleText(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      out += '\t';
      line.remove_prefix(tab + 1);
    }
    if (end == std::string_view::npos) return out;
    out += '\n';
    text.remove_prefix(end + 1);
  }
}

}  // namespace Text
