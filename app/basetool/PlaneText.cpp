/*
 * Converts a plane's fields between text and values, without touching files or global state. The
 * parsers trim spaces, then hand the digits to one bounded decimal reader, and they write the
 * caller's value only after the whole text has been accepted. A failed parse therefore leaves that
 * value as it was.
 */
#include "app/basetool/PlaneText.h"

#include "storage/ClockTimeText.h"

namespace BaseTool {

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Digits only, at least one, value at most limit.
bool ParseDecimal(std::string_view text, std::uint32_t limit, std::uint32_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit also prevents overflow: with limit 65535 the largest intermediate
    // value is 655359, well within 32 bits.
    if (value > limit) return false;
  }
  return true;
}

}  // namespace

std::size_t FindPlaneColumn(std::string_view name) {
  for (std::size_t column = 0; column < PlaneColumnCount; ++column) {
    if (PlaneColumnNames[column] == name) return column;
  }
  return PlaneColumnCount;
}

std::string TimeText(Storage::ClockTime time) {
  return std::string(Storage::FormatTime(time).View());
}

bool ParseField16(std::string_view text, std::uint16_t& value) {
  std::uint32_t parsed = 0;
  if (!ParseDecimal(Trimmed(text), 0xFFFF, parsed)) return false;
  value = static_cast<std::uint16_t>(parsed);
  return true;
}

bool ParseTime(std::string_view text, Storage::ClockTime& time) {
  text = Trimmed(text);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::uint32_t hours = 0;
  std::uint32_t minutes = 0;
  // Minutes may exceed 59, so "176:05" gives 176 and 5. A second colon lands in the minutes part
  // and fails there as a non-digit.
  if (!ParseDecimal(text.substr(0, colon), 0xFF, hours) ||
      !ParseDecimal(text.substr(colon + 1), 0xFF, minutes))
    return false;
  time.Hours = static_cast<std::uint8_t>(hours);
  time.Minutes = static_cast<std::uint8_t>(minutes);
  return true;
}

bool SameTime(Storage::ClockTime a, Storage::ClockTime b) {
  return a.Minutes == b.Minutes && a.Hours == b.Hours;
}

}  // namespace BaseTool
