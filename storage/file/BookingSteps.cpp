#include "storage/file/BookingSteps.h"

#include <array>

#include "storage/file/BaseFile.h"
#include "storage/file/BookingRing.h"
#include "storage/file/FileHome.h"
#include "storage/file/FileHomeParts.h"
#include "storage/file/IntentSettle.h"
#include "storage/file/TextFile.h"
#include "storage/journal/BookingJournal.h"
#include "storage/PlaneRecord.h"
#include "storage/SystemFailure.h"

namespace Storage::File {

namespace {

std::uint64_t Plane(const BookingRun& run) { return static_cast<std::uint64_t>(run.Index); }

// Made ready by ReadyToBook; a log that this booking created goes again
// when it fails.
Status LogReady(BookingRun& run) {
  if (run.Home.Log.Open) return Done();
  return Failure(Cause::NotOpen, ShownName(run.Home.LogName) + ": not open");
}
void DiscardLog(BookingRun& run) { (void)DiscardFile(run.Home.Log); }

Status BaseToChange(BookingRun& run) { return OpenToChange(run.Home); }

Status HoldSlot(BookingRun& run) {
  return Journal::HoldBookingSlot(run.Home.BaseName, run.Home.LogName, run.Home.Journal);
}

Status Claim(BookingRun& run) { return ClaimRecord(run.Home.Base, run.Index); }
void Unclaim(BookingRun& run) { (void)ReleaseRecord(run.Home.Base, run.Index); }

// What desks gone left of this plane first: the seat read next is the one
// their bookings left.
Status SettleGone(BookingRun& run) {
  return SettlePlane(run.Home.Journal, run.Home.Base.Handle, Plane(run));
}

Status ReadSeat(BookingRun& run) {
  RecordBytes bytes{};
  if (Status read = RereadRecord(run.Home.Base, run.Index, bytes); Failed(read)) return read;
  const PlaneRecord plane = DecodeRecord(bytes);
  if (plane.Seat == 0) {
    run.Outcome = Booking::SoldOut;
    return Done();
  }
  run.Wanted.Index = Plane(run);
  run.Wanted.OldSeat = plane.Seat;
  run.Wanted.NewSeat = static_cast<std::uint16_t>(plane.Seat - 1);
  run.Wanted.Entry = EntryText(run.Who, plane);
  return Done();
}

// Where the log's text ends now: no other entry of this plane can land past
// it while the plane is claimed.
Status SeeLogEnd(BookingRun& run) {
  TextEndSeen logEnd;
  if (Status seen = SeeTextEnd(run.Home.Log, logEnd); Failed(seen)) return seen;
  run.Wanted.LogSize = logEnd.End;
  return Done();
}

Status PutIntent(BookingRun& run) {
  return WriteIntent(run.Home.Journal, run.Wanted, run.Home.Base.Handle, run.Home.Log.Handle);
}
// The seat back where it was written, then the intent emptied.
void Withdraw(BookingRun& run) {
  (void)WithdrawIntent(run.Home.Journal, run.Home.Base.Handle, run.Wanted, run.SeatWritten);
}

Status LowerSeat(BookingRun& run) {
  return WriteSeat(run.Home.Base, run.Index, run.Wanted.NewSeat, run.SeatWritten);
}

Status TakeTurn(BookingRun& run) { return TakeLogTurn(run.Home.Journal, run.Home.Log.Handle); }
void EndTurn(BookingRun& run) { (void)EndLogTurn(run.Home.Journal); }

// A failed write puts back what it covered; a log this booking made goes.
// Written, but its close failed: the entry is taken back in the turn,
// before any other can follow it. Written whole, the log is as this desk
// left it, for its next turn.
Status WriteEntry(BookingRun& run) {
  TextFile& log = run.Home.Log;
  Journal::BookingJournal& journal = run.Home.Journal;
  log.Pending = run.Wanted.Entry;
  log.Flush = false;
  Journal::BookingJournal::LogLeft left;
  Status outcome = CloseFile(log, [&](const WritePlan& plan) {
    left = {true, plan.Device, plan.Inode, 0};
    return WriteLogPart(journal, plan.WriteAt, plan.Size);
  });
  left.Size = log.WrittenEnd;
  journal.Left = Failed(outcome) ? Journal::BookingJournal::LogLeft{} : left;
  if (Failed(outcome) && log.Written) (void)TakeBack(log);
  return outcome;
}

// The booking is made. A turn that would not end is let go with the
// journal's close; the stop that follows ends the desk anyway.
Status EndTurnMade(BookingRun& run) {
  if (Failed(EndLogTurn(run.Home.Journal))) Journal::ReleaseBookingJournal(run.Home.Journal);
  return Done();
}

Status LetGo(BookingRun& run) { return ReleaseRecord(run.Home.Base, run.Index); }

// The locks in the order every program takes them: the slot, the plane's
// claim, the log's turn (and in it the log's own lock).
constexpr std::array<BookingStep, 13> Steps{{
    {"the log made ready", LogReady, DiscardLog, nullptr},
    {"the base open, one that may change", BaseToChange, nullptr, nullptr},
    {"the desk's slot held", HoldSlot, nullptr, nullptr},
    {"the plane claimed", Claim, Unclaim, nullptr},
    {"intents of desks gone on the plane completed", SettleGone, nullptr, nullptr},
    {"the record read again: sold out, or the intent", ReadSeat, nullptr, nullptr},
    {"where the log's text ends", SeeLogEnd, nullptr, nullptr},
    {"the intent written in the ring and flushed", PutIntent, Withdraw, nullptr},
    {"the seat lowered, not flushed", LowerSeat, nullptr, RedoSeat},
    {"the log's turn taken", TakeTurn, EndTurn, nullptr},
    {"the entry written at the log's end, not flushed", WriteEntry, nullptr, RedoEntries, true},
    {"the log's turn ended", EndTurnMade, nullptr, nullptr},
    {"the plane's claim let go", LetGo, nullptr, nullptr},
}};

// Nothing written: the log let go, then the plane.
Status SoldOut(BookingRun& run) {
  Status discarded = DiscardFile(run.Home.Log);
  Status released = ReleaseRecord(run.Home.Base, run.Index);
  return Failed(discarded) ? discarded : released;
}

}  // namespace

std::span<const BookingStep> BookingSteps() { return Steps; }

Status RunBooking(BookingRun& run) {
  bool made = false;
  for (std::size_t step = 0; step < Steps.size(); ++step) {
    Status failure = Steps[step].Do(run);
    if (Failed(failure)) {
      if (made) return failure;
      for (std::size_t done = step; done-- > 0;)
        if (Steps[done].Undo != nullptr) Steps[done].Undo(run);
      return failure;
    }
    if (run.Outcome == Booking::SoldOut) return SoldOut(run);
    made = made || Steps[step].Stands;
  }
  return Done();
}

}  // namespace Storage::File
