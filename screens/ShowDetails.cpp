/*
 * Shows one plane's stored particulars as labelled lines. The prompt finds the plane and hands
 * back its record bytes, which are decoded here without a second read; two overloads then write
 * text and numeric values in the same layout.
 */
#include "screens/ShowDetails.h"

#include "console/Console.h"
#include "screens/PlaneNumberPrompt.h"
#include "screens/RunTimeStop.h"
#include "screens/TextOutput.h"
#include "storage/ClockTimeText.h"

namespace Screens {

namespace {

constexpr std::string_view Heading = "Plane information";

// A labelled line: the label is 13 characters, so values start in column 14.
void WriteLine(std::string_view label, std::string_view value, std::string_view unit = {}) {
  Runtime::WriteText(label);
  Runtime::WriteText(value);
  Runtime::WriteText(unit);
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
}

void WriteLine(std::string_view label, std::uint16_t value, std::string_view unit = {}) {
  Runtime::WriteText(label);
  Runtime::WriteNumber(value);
  Runtime::WriteText(unit);
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
}

}  // namespace

void ShowDetails(Base::Home& home) {
  Base::FoundPlane found;
  if (AskForPlane(home, found)) {
    const Base::PlaneRecord record = Base::DecodeRecord(found.Record);
    // The explicit empty view selects the text overload, so the heading stands alone on its line.
    WriteLine(Heading, std::string_view{});
    Runtime::WriteLineEnd();
    Runtime::CheckIo();
    WriteLine("Number:      ", record.Number);
    WriteLine("Destination: ", record.Destination.View());
    WriteLine("Distance:    ", record.Distance, " km");
    WriteLine("Time:        ", Base::FormatTime(record.Time).View());
    WriteLine("Departure:   ", Base::FormatTime(record.Departure).View());
    WriteLine("Arriving:    ", Base::FormatTime(record.Arrive).View());
    // The dollar sign is a 14th label character, so the price's digits start in column 15.
    WriteLine("Price:       $", record.Price);
    WriteLine("Seat:        ", record.Seat);
  }
  // Reached when no plane was found too, so both outcomes end with an empty line.
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
}

}  // namespace Screens
