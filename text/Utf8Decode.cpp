#include "text/Utf8Decode.h"

namespace Text {

namespace {

bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The allowed range of the second byte after a lead byte; the narrower ranges
// shut out overlong forms, surrogates and values past U+10FFFF.
struct SecondByteRange {
  std::uint8_t Low = 0x80;
  std::uint8_t High = 0xBF;
};

SecondByteRange SecondRange(std::uint8_t lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {};
  }
}

Utf8Decoded Invalid(std::size_t used) { return {Utf8Status::Invalid, 0, used}; }

}  // namespace

Utf8Decoded DecodeUtf8(std::span<const std::uint8_t> bytes) {
  const std::uint8_t lead = bytes[0];
  if (lead < 0x80) return {Utf8Status::Character, lead, 1};

  std::size_t length = 0;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return Invalid(1);  // a stray continuation byte or a lead that is never valid
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return {Utf8Status::NeedMore, 0, 0};
    const std::uint8_t byte = bytes[i];
    bool fits = IsContinuation(byte);
    if (i == 1) {
      const SecondByteRange range = SecondRange(lead);
      fits = byte >= range.Low && byte <= range.High;
    }
    // The bad byte may start the next character, so only what came before it
    // is dropped.
    if (!fits) return Invalid(i);
    value = (value << 6) | (byte & 0x3F);
  }
  return {Utf8Status::Character, value, length};
}

Utf8Decoded DecodeUtf8(std::string_view text) {
  return DecodeUtf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace Text
