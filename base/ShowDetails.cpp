/*
 * Asks for a plane number, finds its index in one pass over the base, then opens the base again to
 * read that record and print it field by field. The base is closed before the fields are printed,
 * so it is not held while the screen is written. A miss skips the screen clearing and prints a
 * notice; both paths end with an empty line.
 */
#include "base/ShowDetails.h"

#include "base/BaseFile.h"
#include "base/FindPlane.h"
#include "base/PlaneLookup.h"
#include "console/Console.h"
#include "dialog/ClockTimeText.h"
#include "runtime/RunTimeStop.h"
#include "runtime/TextOutput.h"

namespace Base {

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

void ShowDetails() {
  const std::int64_t index = FindPlane(AskPlaneNumber());
  if (index == -1) {
    WriteNoSuchPlane();
  } else {
    Console::ClearScreen();
    const PlaneRecord record = DecodeRecord(OpenAtPlane(static_cast<std::uint64_t>(index)));
    // The record is already decoded, so nothing more is needed from the base that OpenAtPlane left
    // open.
    CloseBase(BaseFile);
    Runtime::CheckIo();

    // The typed empty view selects the text overload, so nothing follows the heading.
    WriteLine(Heading, std::string_view{});
    Runtime::WriteLineEnd();
    Runtime::CheckIo();
    WriteLine("Number:      ", record.Number);
    WriteLine("Destination: ", record.Destination.View());
    WriteLine("Distance:    ", record.Distance, " km");
    WriteLine("Time:        ", Dialog::FormatTime(record.Time).View());
    WriteLine("Departure:   ", Dialog::FormatTime(record.Departure).View());
    WriteLine("Arriving:    ", Dialog::FormatTime(record.Arrive).View());
    // The dollar sign takes column 14, so the digits start in column 15.
    WriteLine("Price:       $", record.Price);
    WriteLine("Seat:        ", record.Seat);
  }
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
}

}  // namespace Base
