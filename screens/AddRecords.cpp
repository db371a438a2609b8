#include "screens/AddRecords.h"

#include "console/Console.h"
#include "storage/ClockTimeText.h"
#include "screens/EnterTime.h"
#include "screens/KeyChoice.h"
#include "screens/KeyboardEntry.h"
#include "screens/RunTimeStop.h"
#include "screens/TextOutput.h"

namespace Screens {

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
  Screens::WriteText(prompt);
  Screens::CheckIo();
}

// A number field keeps the typed value's low 16 bits.
std::uint16_t EnterNumber(std::string_view prompt) {
  Prompt(prompt);
  const std::int32_t value = Screens::ReadNumber();
  Screens::CheckIo();
  return static_cast<std::uint16_t>(value & 0xffff);
}

void EnterTimeField(std::string_view prompt, Storage::ClockTime& time) {
  Prompt(prompt);
  Screens::EnterTime(time);
}

}  // namespace

void AddRecords(Storage::Home& home) {
  // The base is opened (or the server reached) before the form, so a base
  // that cannot be used stops the desk before anything is typed.
  std::uint64_t count = 0;
  Screens::StopOnFailure(Storage::CountRecords(home, count));
  Storage::PlaneRecord record;
  do {
    Console::ClearScreen();
    Screens::WriteText(FormTitle);
    Screens::WriteLineEnd();
    Screens::CheckIo();
    Screens::WriteLineEnd();
    Screens::CheckIo();

    record.Number = EnterNumber(NumberPrompt);
    Prompt(DestinationPrompt);
    const Text::ShortText destination = Screens::ReadLine(Storage::DestinationCapacity);
    Screens::CheckIo();
    // Zeros after the text, so no stale characters of an earlier plane reach the file.
    record.Destination = {};
    Text::Assign(record.Destination, destination.View());
    record.Distance = EnterNumber(DistancePrompt);
    EnterTimeField(TimePrompt, record.Time);
    EnterTimeField(DeparturePrompt, record.Departure);
    record.Price = EnterNumber(PricePrompt);
    record.Seat = EnterNumber(SeatPrompt);
    record.Arrive = Storage::ArrivalTime(record.Time, record.Departure);

    // At the base's end as it is now: other desks may have added meanwhile.
    Screens::StopOnFailure(Storage::AddPlane(home, Storage::EncodeRecord(record)));
  } while (Screens::AskYesNo(ContinueQuestion));
}

}  // namespace Screens
