/*
 * Prints one plane's record as labelled lines. AskForPlane asks the number and fills found, and
 * the record is decoded from those bytes without a second read. Each line goes through a WriteLine
 * overload that checks the console before the next line begins.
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
  Screens::WriteText(label);
  Screens::WriteText(value);
  Screens::WriteText(unit);
  Screens::WriteLineEnd();
  // A stop here reports this helper's place, not that of the row being written.
  Screens::CheckIo();
}

// The unsigned value widens to 32 bits before printing, so 65535 stays 65535.
void WriteLine(std::string_view label, std::uint16_t value, std::string_view unit = {}) {
  Screens::WriteText(label);
  Screens::WriteNumber(value);
  Screens::WriteText(unit);
  Screens::WriteLineEnd();
  Screens::CheckIo();
}

}  // namespace

void ShowDetails(Storage::Home& home) {
  Storage::FoundPlane found;
  if (AskForPlane(home, found)) {
    const Storage::PlaneRecord record = Storage::DecodeRecord(found.Record);
    // The typed empty view selects the text overload.
    WriteLine(Heading, std::string_view{});
    Screens::WriteLineEnd();
    Screens::CheckIo();
    WriteLine("Number:      ", record.Number);
    WriteLine("Destination: ", record.Destination.View());
    WriteLine("Distance:    ", record.Distance, " km");
    WriteLine("Time:        ", Storage::FormatTime(record.Time).View());
    WriteLine("Departure:   ", Storage::FormatTime(record.Departure).View());
    WriteLine("Arriving:    ", Storage::FormatTime(record.Arrive).View());
    WriteLine("Price:       $", record.Price);
    WriteLine("Seat:        ", record.Seat);
  }
  // Also reached when no plane was found.
  Screens::WriteLineEnd();
  Screens::CheckIo();
}

}  // namespace Screens
