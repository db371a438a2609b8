#include "base/BookTicket.h"

#include "base/BaseFile.h"
#include "base/DeskHome.h"
#include "base/FindPlane.h"
#include "base/PassengerEntry.h"
#include "base/PlaneLookup.h"
#include "console/Console.h"
#include "dialog/ClockTimeText.h"
#include "dialog/KeyChoice.h"
#include "dialog/TextHelpers.h"
#include "runtime/IoResult.h"
#include "runtime/KeyboardEntry.h"
#include "runtime/RunTimeStop.h"
#include "runtime/TextFile.h"
#include "runtime/TextOutput.h"

namespace Base {

namespace {

constexpr std::string_view FullPlane = "Sorry, all tickets for the plane are booked";
constexpr std::string_view PersonalDataTitle = "Personal data";
constexpr std::uint8_t FieldWipe = 25;    // columns blanked before a field's prompt

void LogLine(Runtime::TextFile& log, std::string_view text) {
  Runtime::WriteText(log, text);
  Runtime::WriteLineEnd(log);
  Runtime::CheckIo();
}

}  // namespace

Runtime::Text EnterField(std::uint8_t column, std::uint8_t row, std::string_view prompt) {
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
    if (line.Length > 0) return Runtime::Concat(prompt, line.View());
  }
}

namespace {

// The passenger's particulars asked and the entry's seven lines collected in
// log, which is open: a file, or text in memory for a server.
void CollectPersonalData(Runtime::TextFile& log, const PlaneRecord& record) {
  Runtime::WriteText(PersonalDataTitle);
  Runtime::WriteLineEnd();
  Runtime::CheckIo();

  LogLine(log, EnterField(1, 3, NameLabel).View());
  LogLine(log, EnterField(1, 4, PassportLabel).View());
  Runtime::WriteText(log, PlaneNumberLabel);
  Runtime::WriteNumber(log, record.Number);
  Runtime::WriteLineEnd(log);
  Runtime::CheckIo();
  Runtime::WriteText(log, DestinationLabel);
  LogLine(log, record.Destination.View());
  Runtime::WriteText(log, DepartureLabel);
  LogLine(log, Dialog::FormatTime(record.Departure).View());
  LogLine(log, EnterField(1, 5, SeatLabel).View());
  LogLine(log, Dialog::RepeatChar('-', static_cast<std::uint8_t>(SeparatorLength)).View());
}

void WriteFullPlane() {
  Runtime::WriteText(FullPlane);
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
}

// On a server the entry is collected in memory while the passenger answers,
// holding nothing; the booking step then takes the seat, if one is still
// free, and stores the entry in one transaction.
void BookOnServer(std::int64_t index) {
  const PlaneRecord record = DecodeRecord(OpenAtPlane(static_cast<std::uint64_t>(index)));
  if (record.Seat == 0) {
    WriteFullPlane();
    return;
  }
  Console::ClearScreen();
  Runtime::TextFile entry;
  entry.Open = true;  // never closed: only its text is used
  CollectPersonalData(entry, record);
  const BookingOutcome outcome = ServerBook(Home.Server, index, entry.Pending);
  Console::FollowBreak();
  Runtime::CheckIo();
  // Another desk sold the last seat while this passenger answered.
  if (outcome == BookingOutcome::NoSeatLeft) WriteFullPlane();
}

}  // namespace

Runtime::TextFile WritePersonalData(PlaneRecord record) {
  Console::ClearScreen();
  Runtime::TextFile log;
  Runtime::BindFile(log, Home.LogName);
  if (Dialog::FileExists(Home.LogName))
    Runtime::AppendFile(log);
  else
    Runtime::CreateFile(log);
  Runtime::CheckIo();
  CollectPersonalData(log, record);
  // The whole entry goes to the file here, in one write, or not at all; the
  // caller checks, as the entry may have to be taken back with the seat.
  Runtime::CloseFile(log);
  return log;
}

void BookTicket() {
  const std::int64_t index = FindPlane(AskPlaneNumber());
  if (index == -1) {
    WriteNoSuchPlane();
  } else if (Home.Kind == HomeKind::Server) {
    Console::ClearScreen();
    BookOnServer(index);
  } else {
    Console::ClearScreen();
    RecordBytes bytes = OpenAtPlane(static_cast<std::uint64_t>(index));
    const PlaneRecord record = DecodeRecord(bytes);
    if (record.Seat != 0) {
      Runtime::TextFile log = WritePersonalData(record);
      // Written back from the bytes read, so only the seat count changes.
      PutSeat(bytes, static_cast<std::uint16_t>(record.Seat - 1));
      if (!Runtime::ResultPending()) SeekRecord(BaseFile, static_cast<std::uint64_t>(index));
      if (!Runtime::ResultPending()) WriteRecord(BaseFile, bytes);
      // A booking is the entry and the seat together: an entry whose seat
      // could not be taken goes again, and the stop reports the first failure.
      if (Runtime::ResultPending()) {
        const std::uint16_t failure = Runtime::IoResult();
        Runtime::TakeBack(log);
        (void)Runtime::IoResult();
        Runtime::SetResult(failure);
      }
      Runtime::CheckIo();
    } else {
      WriteFullPlane();
    }
    CloseBase(BaseFile);
    Runtime::CheckIo();
  }
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
}

}  // namespace Base
