#include "screens/AddRecords.h"

#include "screens/BaseCommit.h"
#include "storage/BaseFile.h"
#include "screens/FindPlane.h"
#include "screens/HomeBase.h"
#include "console/Console.h"
#include "storage/ClockTimeText.h"
#include "screens/EnterTime.h"
#include "screens/KeyChoice.h"
#include "screens/KeyboardEntry.h"
#include "screens/RunTimeStop.h"
#include "screens/TextOutput.h"

namespace Base {

namespace {

// Every prompt is 17 characters, so each entry begins in column 18.
constexpr std::string_view NumberPrompt = "Number:          ";
constexpr std::string_view DestinationPrompt = "Destination:     ";
constexpr std::string_view DistancePrompt = "Distance [km]:   ";
constexpr std::string_view TimePrompt = "Time [h:m]:      ";
constexpr std::string_view DeparturePrompt = "Departure [h:m]: ";
constexpr std::string_view PricePrompt = "Price [$]:       ";
constexpr std::string_view SeatPrompt = "Seat:            ";
constexpr std::string_view FormTitle = "Enter plane info";
constexpr std::string_view ContinueQuestion = "\r\nContinue [y,n] ?";

void Prompt(std::string_view prompt) {
  Runtime::WriteText(prompt);
  Runtime::CheckIo();
}

// A number field keeps the typed value's low 16 bits.
std::uint16_t EnterNumber(std::string_view prompt) {
  Prompt(prompt);
  const std::int32_t value = Runtime::ReadNumber();
  Runtime::CheckIo();
  return static_cast<std::uint16_t>(value & 0xffff);
}

void EnterTimeField(std::string_view prompt, Base::ClockTime& time) {
  Prompt(prompt);
  Dialog::EnterTime(time);
}

}  // namespace

void AddRecords() {
  OpenForAdding();
  PlaneRecord record;
  do {
    Console::ClearScreen();
    Runtime::WriteText(FormTitle);
    Runtime::WriteLineEnd();
    Runtime::CheckIo();
    Runtime::WriteLineEnd();
    Runtime::CheckIo();

    record.Number = EnterNumber(NumberPrompt);
    Prompt(DestinationPrompt);
    const Runtime::Text destination = Runtime::ReadLine(DestinationCapacity);
    Runtime::CheckIo();
    // Zeros after the text, so no stale characters of an earlier plane reach the file.
    record.Destination = {};
    Runtime::Assign(record.Destination, destination.View());
    record.Distance = EnterNumber(DistancePrompt);
    EnterTimeField(TimePrompt, record.Time);
    EnterTimeField(DeparturePrompt, record.Departure);
    record.Price = EnterNumber(PricePrompt);
    record.Seat = EnterNumber(SeatPrompt);
    record.Arrive = Base::ArrivalTime(record.Time, record.Departure);

    // At the base's end as it is now: other desks may have added meanwhile.
    CommitPlane(record);
    Runtime::CheckIo();
  } while (Dialog::AskYesNo(ContinueQuestion));
  CloseAfterPlane();
  Runtime::CheckIo();
}

}  // namespace Base
