#include "screens/BaseCommit.h"

#include "storage/BaseFile.h"
#include "screens/DeskHome.h"
#include "storage/ServerBase.h"
#include "storage/PassengerEntry.h"
#include "console/Console.h"
#include "storage/ClockTimeText.h"
#include "screens/KeyChoice.h"
#include "screens/TextHelpers.h"
#include "storage/IoResult.h"
#include "screens/TextOutput.h"

namespace Base {

namespace {

void LogLine(Runtime::TextFile& log, std::string_view label, std::string_view text) {
  Runtime::WriteText(log, label);
  Runtime::WriteText(log, text);
  Runtime::WriteLineEnd(log);
}

// The seven lines of one entry, collected in the log's memory.
void CollectEntry(Runtime::TextFile& log, const Passenger& passenger, const PlaneRecord& plane) {
  LogLine(log, NameLabel, passenger.Name.View());
  LogLine(log, PassportLabel, passenger.Passport.View());
  Runtime::WriteText(log, PlaneNumberLabel);
  Runtime::WriteNumber(log, plane.Number);
  Runtime::WriteLineEnd(log);
  LogLine(log, DestinationLabel, plane.Destination.View());
  LogLine(log, DepartureLabel, Base::FormatTime(plane.Departure).View());
  LogLine(log, SeatLabel, passenger.Seat.View());
  LogLine(log, "", Dialog::RepeatChar('-', static_cast<std::uint8_t>(SeparatorLength)).View());
}

// On a server: the entry collected in memory, then one transaction takes
// the seat, if one is still free, and stores the entry with it. The plane's
// number, destination and departure never change once it is added, so the
// record read before the dialogue gives them; the seats are the server's.
BookingResult CommitOnServer(Runtime::TextFile& log, std::int64_t index,
                             const Passenger& passenger) {
  const RecordBytes bytes =
      Home.Shown.Index == index ? Home.Shown.Bytes : ServerReadRecord(Home.Server, index);
  Console::EndOnBreak();
  if (Runtime::ResultPending()) return BookingResult::Booked;
  CollectEntry(log, passenger, DecodeRecord(bytes));
  const BookingOutcome outcome = ServerBook(Home.Server, index, log.Pending);
  Console::EndOnBreak();
  log = {};
  return outcome == BookingOutcome::NoSeatLeft ? BookingResult::SoldOut : BookingResult::Booked;
}

}  // namespace

void CommitPlane(const PlaneRecord& plane) {
  if (Home.Kind == HomeKind::Server) {
    ServerAppendRecord(Home.Server, EncodeRecord(plane));
    Console::EndOnBreak();
    return;
  }
  AppendRecord(BaseFile, EncodeRecord(plane));
}

void OpenLog(Runtime::TextFile& log) {
  if (Home.Kind == HomeKind::Server) {
    // Text in memory: the entry goes to the server with the seat.
    log = {};
    log.Open = true;
    return;
  }
  Runtime::BindFile(log, Home.LogName);
  if (Dialog::FileExists(Home.LogName))
    Runtime::AppendFile(log);
  else
    Runtime::CreateFile(log);
}

BookingResult CommitBooking(Runtime::TextFile& log, std::int64_t index,
                            const Passenger& passenger) {
  if (Home.Kind == HomeKind::Server) return CommitOnServer(log, index, passenger);
  // The plane before the log, in every program, so two steps never wait on
  // each other. Up to the entry a failure writes nothing, and a log that
  // this booking created goes again.
  ClaimRecord(BaseFile, index);
  if (Runtime::ResultPending()) {
    Runtime::DiscardFile(log);
    return BookingResult::Booked;
  }
  RecordBytes bytes{};
  RereadRecord(BaseFile, index, bytes);
  if (Runtime::ResultPending()) {
    Runtime::DiscardFile(log);
    ReleaseRecord(BaseFile, index);
    return BookingResult::Booked;
  }
  const PlaneRecord plane = DecodeRecord(bytes);
  if (plane.Seat == 0) {
    Runtime::DiscardFile(log);
    ReleaseRecord(BaseFile, index);
    return BookingResult::SoldOut;
  }
  CollectEntry(log, passenger, plane);
  Runtime::CloseFile(log);
  // The entry is in the log before the seat is counted off; a failed entry
  // leaves the seat as it was.
  const bool seatTaken =
      !Runtime::ResultPending() &&
      WriteSeat(BaseFile, index, static_cast<std::uint16_t>(plane.Seat - 1));
  // A booking is the entry and the seat together: an entry written whose
  // seat could not be taken (or whose close failed) goes again, and the stop
  // reports the first failure. A seat taken whose lock would not go keeps
  // its entry: the booking is whole, and the stop ends the desk, which frees
  // the lock.
  if (Runtime::ResultPending() && !seatTaken) {
    const std::uint16_t failure = Runtime::IoResult();
    Runtime::TakeBack(log);
    (void)Runtime::IoResult();
    Runtime::SetResult(failure);
  }
  ReleaseRecord(BaseFile, index);
  return BookingResult::Booked;
}

}  // namespace Base
