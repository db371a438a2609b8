#include "storage/ClockTimeText.h"

#include "text/DecimalText.h"

namespace Storage {

namespace {

void AppendPart(Text::ShortText& text, std::uint8_t value) {
  text = Text::Concat(text.View(), value < 10 ? "0" : "");
  text = Text::Concat(text.View(), Text::DecimalText(value));
}

}  // namespace

Text::ShortText FormatTime(ClockTime time) {
  Text::ShortText text;
  AppendPart(text, time.Hours);
  text = Text::Concat(text.View(), ":");
  AppendPart(text, time.Minutes);
  return text;
}

void NormalizeTime(ClockTime& time) {
  // One step each, in this order: the sum of two normal times comes out
  // normal, other values may stay out of range.
  if (time.Minutes >= 60) {
    time.Minutes = static_cast<std::uint8_t>(time.Minutes - 60);
    time.Hours = static_cast<std::uint8_t>(time.Hours + 1);
  }
  if (time.Hours >= 24) time.Hours = static_cast<std::uint8_t>(time.Hours - 24);
}

ClockTime ArrivalTime(ClockTime time, ClockTime departure) {
  ClockTime arrive{static_cast<std::uint8_t>(time.Minutes + departure.Minutes),
                   static_cast<std::uint8_t>(time.Hours + departure.Hours)};
  NormalizeTime(arrive);
  return arrive;
}

}  // namespace Storage
