#include "screens/BookTicket.h"

#include "console/Console.h"
#include "console/LineEditor.h"
#include "screens/KeyChoice.h"
#include "screens/KeyboardEntry.h"
#include "screens/PlaneNumberPrompt.h"
#include "screens/RunTimeStop.h"
#include "screens/TextOutput.h"
#include "storage/PassengerEntry.h"

namespace Screens {

namespace {

constexpr std::string_view FullPlane = "Sorry, all tickets for the plane are booked";
constexpr std::string_view PersonalDataTitle = "Personal data";
constexpr std::uint8_t FieldWipe = 25;    // columns blanked before a field's prompt
// A server base refuses an entry with longer answers than the line entry takes.
static_assert(Storage::LongestAnswer == Console::LongestLine);

// The typed line after the prompt; an empty line asks again in place.
Text::ShortText EnterAnswer(std::uint8_t column, std::uint8_t row, std::string_view prompt) {
  for (;;) {
    Console::SetCursor(column, row);
    Screens::WriteText(Screens::RepeatChar(' ', FieldWipe).View());
    Screens::CheckIo();
    Console::SetCursor(column, row);
    Screens::WriteText(prompt);
    Screens::CheckIo();
    const Text::ShortText line = Screens::ReadLine(Text::LongestText);
    Screens::CheckIo();
    // A line of blanks has characters and is taken.
    if (line.Length > 0) return line;
  }
}

void WriteFullPlane() {
  Screens::WriteText(FullPlane);
  Screens::WriteLineEnd();
  Screens::CheckIo();
}

}  // namespace

Storage::Booking WritePersonalData(Storage::Home& home, std::int64_t index) {
  Console::ClearScreen();
  // A log that cannot be written stops the booking before anything is asked.
  Screens::StopOnFailure(Storage::ReadyToBook(home));

  Screens::WriteText(PersonalDataTitle);
  Screens::WriteLineEnd();
  Screens::CheckIo();

  // Nothing is held while the passenger answers: that may take minutes.
  Storage::Passenger passenger;
  passenger.Name = EnterAnswer(1, 3, Storage::NameLabel);
  passenger.Passport = EnterAnswer(1, 4, Storage::PassportLabel);
  passenger.SeatLabel = EnterAnswer(1, 5, Storage::SeatLabel);
  // Another desk may have sold the last seat meanwhile: the record as it is
  // now decides, not the copy read before the dialogue.
  Storage::Booking booking = Storage::Booking::Booked;
  Screens::StopOnFailure(Storage::Book(home, index, passenger, booking));
  if (booking == Storage::Booking::SoldOut) Screens::StopOnFailure(Storage::CancelBooking(home));
  return booking;
}

void BookTicket(Storage::Home& home) {
  Storage::FoundPlane found;
  if (AskForPlane(home, found)) {
    const Storage::PlaneRecord record = Storage::DecodeRecord(found.Record);
    // The refusal after the dialogue goes on the line after the answers.
    if (record.Seat == 0 || WritePersonalData(home, found.Index) == Storage::Booking::SoldOut)
      WriteFullPlane();
  }
  Screens::WriteLineEnd();
  Screens::CheckIo();
}

}  // namespace Screens
