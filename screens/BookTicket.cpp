#include "screens/BookTicket.h"

#include "screens/BaseCommit.h"
#include "storage/BaseFile.h"
#include "screens/FindPlane.h"
#include "screens/HomeBase.h"
#include "storage/PassengerEntry.h"
#include "screens/PlaneLookup.h"
#include "console/Console.h"
#include "screens/KeyChoice.h"
#include "screens/TextHelpers.h"
#include "screens/KeyboardEntry.h"
#include "screens/RunTimeStop.h"
#include "screens/TextOutput.h"

namespace Base {

namespace {

constexpr std::string_view FullPlane = "Sorry, all tickets for the plane are booked";
constexpr std::string_view PersonalDataTitle = "Personal data";
constexpr std::uint8_t FieldWipe = 25;    // columns blanked before a field's prompt

// The typed line after the prompt; an empty line asks again in place.
Runtime::Text EnterAnswer(std::uint8_t column, std::uint8_t row, std::string_view prompt) {
  for (;;) {
    Console::SetCursor(column, row);
    Runtime::WriteText(Dialog::RepeatChar(' ', FieldWipe).View());
    Runtime::CheckIo();
    Console::SetCursor(column, row);
    Runtime::WriteText(prompt);
    Runtime::CheckIo();
    const Runtime::Text line = Runtime::ReadLine(Runtime::LongestText);
    Runtime::CheckIo();
    // A line of blanks has characters and is taken.
    if (line.Length > 0) return line;
  }
}

void WriteFullPlane() {
  Runtime::WriteText(FullPlane);
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
}

}  // namespace

BookingResult WritePersonalData(std::int64_t index) {
  Console::ClearScreen();
  Runtime::TextFile log;
  OpenLog(log);
  Runtime::CheckIo();

  Runtime::WriteText(PersonalDataTitle);
  Runtime::WriteLineEnd();
  Runtime::CheckIo();

  // Nothing is held while the passenger answers: that may take minutes.
  Passenger passenger;
  passenger.Name = EnterAnswer(1, 3, NameLabel);
  passenger.Passport = EnterAnswer(1, 4, PassportLabel);
  passenger.Seat = EnterAnswer(1, 5, SeatLabel);
  // Another desk may have sold the last seat meanwhile: the record as it is
  // now decides, not the copy read before the dialogue.
  const BookingResult result = CommitBooking(log, index, passenger);
  Runtime::CheckIo();
  return result;
}

void BookTicket() {
  const std::int64_t index = FindPlane(AskPlaneNumber());
  if (index == -1) {
    WriteNoSuchPlane();
  } else {
    Console::ClearScreen();
    const PlaneRecord record = DecodeRecord(OpenAtPlane(static_cast<std::uint64_t>(index)));
    // The refusal after the dialogue goes on the line after the answers.
    if (record.Seat == 0 || WritePersonalData(index) == BookingResult::SoldOut)
      WriteFullPlane();
    CloseAfterPlane();
    Runtime::CheckIo();
  }
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
}

}  // namespace Base
