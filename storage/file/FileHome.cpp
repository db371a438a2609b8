// The file home's operations for the desk: finding, listing, adding and
// booking, each a step under locks held only while it reads or writes.
#include "storage/file/FileHome.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "os/SystemIo.h"
#include "storage/file/LogBeside.h"
#include "storage/file/BaseJournal.h"
#include "storage/file/BookingJournal.h"
#include "storage/file/FileHomeParts.h"
#include "storage/file/SettleSteps.h"
#include "storage/SystemFailure.h"

// The file kind's operations are specialisations of storage's (HomeOperations.h),
// so they are written in its namespace.
namespace Storage {

using namespace Storage::File;

namespace {

// A base left open by the operation before goes first: each operation that
// starts afresh sees the base as it is now.
Status Reopen(FileHome& home) {
  ForgetBase(home);
  BindBase(home.Base, home.BaseName);
  return OpenBase(home.Base);
}

// The reads that start afresh see the base as it is now too, through the
// open kept from the read before while one look shows nothing happened to
// the base since (see KeptBase.h).
Status Fresh(FileHome& home) {
  if (home.InSnapshot) return Reopen(home);
  return KeepOrReopen(home.Base, home.BaseName, home.Kept);
}

Status Opened(FileHome& home) {
  if (home.Base.Open) return Done();
  return Reopen(home);
}

}  // namespace

void File::ForgetBase(FileHome& home) {
  if (home.Base.Open) (void)CloseBase(home.Base);
  home.Kept = {};
  home.InSnapshot = false;
}

FileHome File::OpenFileHome(std::string_view name, StopSignal stop) {
  FileHome home;
  home.BaseName = std::string(name);
  home.LogName = LogBeside(name);
  home.Stop = stop;
  const std::size_t slash = home.BaseName.rfind('/');
  home.WaitText = "another desk using " + (slash == std::string::npos
                                               ? home.BaseName
                                               : home.BaseName.substr(slash + 1));
  // How both are reached from now on, for every open of them (see Reach.h).
  (void)ReachOf(home.BaseName);
  (void)ReachOf(home.LogName);
  return home;
}

FileHome File::OpenFileLog(std::string_view log, StopSignal stop) {
  FileHome home = OpenFileHome(log, stop);
  home.LogName = std::string(log);
  return home;
}

template <>
bool Supported(const FileHome&) {
  return true;
}

template <>
std::string ShownName(const FileHome& home) { return home.BaseName; }

template <>
void LimitWaits(FileHome& home, WaitLimit limit) { home.WaitLimitMs = limit.Ms; }

template <>
void CloseHome(FileHome& home) {
  if (home.Load.Active) AbandonLoad(home);
  if (home.Log.Open) (void)Storage::File::DiscardFile(home.Log);
  EndSnapshot(home);
  // The ring's seats and entries flushed before the base is let go; a
  // flush that fails leaves them to the next opening.
  (void)FinishBookings(home.Journal);
  ForgetBase(home);
}

template <>
Status RecoverBase(FileHome& home, std::string& notice) {
  const WaitNotice waits(home);
  // A journal of another base is never applied: said, and the base is read
  // as it is (changes refuse it) until repair or an operator removes it.
  SettledJournals settled;
  Status status = SettleJournals(home.BaseName, home.LogName, settled);
  notice = settled.Notice;
  return status;
}

template <>
Status FindPlane(FileHome& home, std::uint16_t number, FoundPlane& found) {
  const WaitNotice waits(home);
  found = {};
  if (Status opened = Fresh(home); Failed(opened)) return opened;
  // The records in order up to the first match, looked at in the read buffer
  // itself: a search costs about as much as reading the file once.
  std::int64_t index = -1;
  if (Status searched = FindRecordNumber(home.Base, number, index); Failed(searched))
    return searched;
  if (index < 0) return Done();
  if (Status read = ReadOneRecord(home.Base, static_cast<std::uint64_t>(index), found.Record);
      Failed(read))
    return read;
  found.Index = index;
  return Done();
}

template <>
Status CountRecords(FileHome& home, std::uint64_t& count) {
  const WaitNotice waits(home);
  count = 0;
  if (!home.InSnapshot)
    if (Status opened = Fresh(home); Failed(opened)) return opened;
  count = RecordCount(home.Base);
  return Done();
}

// From index 0 the base is opened afresh; a listing's later pages go on in
// the base its first page opened, up to the size seen then.
template <>
Status ReadRecords(FileHome& home, std::uint64_t from, std::size_t max,
            std::vector<RecordBytes>& records) {
  const WaitNotice waits(home);
  records.clear();
  if (!home.InSnapshot) {
    Status opened = from == 0 ? Fresh(home) : Opened(home);
    if (Failed(opened)) return opened;
  }
  SeekRecord(home.Base, from);
  while (records.size() < max && !AtEnd(home.Base)) {
    RecordBytes bytes{};
    if (Status read = ReadRecord(home.Base, bytes); Failed(read)) return read;
    records.push_back(bytes);
  }
  return Done();
}

namespace {

// A base beside another base's journal is read, never changed.
Status Unchangeable(const FileHome& home) {
  if (home.Base.Foreign.empty()) return Done();
  return Failure(Cause::ForeignJournal, home.Base.Foreign);
}

}  // namespace

template <>
Status AddPlane(FileHome& home, const RecordBytes& record) {
  const WaitNotice waits(home);
  if (Status opened = Opened(home); Failed(opened)) return opened;
  if (Status foreign = Unchangeable(home); Failed(foreign)) return foreign;
  return AppendRecord(home.Base, record);
}

template <>
Status ReadyToBook(FileHome& home) {
  const WaitNotice waits(home);
  if (Status foreign = Unchangeable(home); Failed(foreign)) return foreign;
  if (home.Log.Open) (void)Storage::File::DiscardFile(home.Log);
  home.Log = {};
  Storage::File::BindFile(home.Log, home.LogName);
  home.Log.OwnLines = true;  // an entry's seven lines are its own
  // Made when missing; one that exists (made by another desk a moment ago,
  // too) is appended to, never emptied, and refused without a write bit.
  return Storage::File::CreateFile(home.Log);
}

template <>
Status CancelBooking(FileHome& home) {
  const WaitNotice waits(home);
  if (!home.Log.Open) return Done();
  return Storage::File::DiscardFile(home.Log);
}

// One step under the plane's exclusive claim, in the desk's own slot of the
// booking journal (the steps, the locks and what recovery does are told in
// BookingJournal.h): the record is read again; with no free seat left
// nothing is written to either file. Otherwise the booking's intent is
// flushed, then the seat lowered and, in the log's turn, the entry put at
// the log's end, neither flushed: the intent completes them after a power
// cut. A failure on the way puts back what was written and withdraws the
// intent.
template <>
Status Book(FileHome& home, std::int64_t index, const Passenger& passenger, Booking& booking) {
  const WaitNotice waits(home);
  booking = Booking::Booked;
  if (!home.Log.Open)
    return Failure(Cause::NotOpen, ShownName(home.LogName) + ": not open");
  const auto discarded = [&](Status failure) {
    (void)Storage::File::DiscardFile(home.Log);
    return failure;
  };
  if (Status opened = Opened(home); Failed(opened)) return discarded(opened);
  if (Status foreign = Unchangeable(home); Failed(foreign)) return discarded(foreign);
  BookingJournal& journal = home.Journal;
  // The slot before the plane, the plane before the log's turn, in every
  // program, so two steps never wait on each other.
  if (Status held = HoldBookingSlot(home.BaseName, home.LogName, journal); Failed(held))
    return discarded(held);
  if (Status claimed = ClaimRecord(home.Base, index); Failed(claimed)) return discarded(claimed);
  // Up to the intent a failure writes nothing, and a log that this booking
  // created goes again.
  const auto giveUp = [&](Status failure) {
    (void)ReleaseRecord(home.Base, index);
    return discarded(std::move(failure));
  };
  // What desks gone left of this plane is completed first: the seat read
  // next is the one their bookings left.
  if (Status settled = SettlePlane(journal, home.Base.Handle, static_cast<std::uint64_t>(index));
      Failed(settled))
    return giveUp(settled);
  RecordBytes bytes{};
  if (Status read = RereadRecord(home.Base, index, bytes); Failed(read)) return giveUp(read);
  const PlaneRecord plane = DecodeRecord(bytes);
  if (plane.Seat == 0) {
    booking = Booking::SoldOut;
    Status discardedLog = Storage::File::DiscardFile(home.Log);
    Status released = ReleaseRecord(home.Base, index);
    return Failed(discardedLog) ? discardedLog : released;
  }
  // Where the log's text ends now: no other entry of this plane can land
  // past it while the plane is claimed.
  Storage::File::TextEndSeen logEnd;
  if (Status seen = Storage::File::SeeTextEnd(home.Log, logEnd); Failed(seen)) return giveUp(seen);
  Intent intent;
  intent.Index = static_cast<std::uint64_t>(index);
  intent.OldSeat = plane.Seat;
  intent.NewSeat = static_cast<std::uint16_t>(plane.Seat - 1);
  intent.LogSize = logEnd.End;
  intent.Entry = EntryText(passenger, plane);
  if (Status written = WriteIntent(journal, intent, home.Base.Handle, home.Log.Handle);
      Failed(written))
    return giveUp(written);
  // From here a failure puts the seat back and withdraws the intent; the
  // first failure is told.
  bool seatWritten = false;
  const auto withdrawn = [&](Status failure) {
    (void)WithdrawIntent(journal, home.Base.Handle, intent, seatWritten);
    return giveUp(std::move(failure));
  };
  if (Status written = WriteSeat(home.Base, index, intent.NewSeat, seatWritten); Failed(written))
    return withdrawn(written);
  if (Status turn = TakeLogTurn(journal, home.Log.Handle); Failed(turn)) return withdrawn(turn);
  home.Log.Pending = intent.Entry;
  home.Log.Flush = false;
  // A failed write puts back what it covered; a log this booking made goes.
  BookingJournal::LogLeft left;
  Status outcome = Storage::File::CloseFile(home.Log, [&](const Storage::File::WritePlan& plan) {
    left = {true, plan.Device, plan.Inode, 0};
    return WriteLogPart(journal, plan.WriteAt, plan.Size);
  });
  left.Size = home.Log.WrittenEnd;
  journal.Left = Failed(outcome) ? BookingJournal::LogLeft{} : left;
  // Written, but its close failed: the entry is taken back in the turn,
  // before any other can follow it.
  if (Failed(outcome) && home.Log.Written) (void)Storage::File::TakeBack(home.Log);
  const Status turnEnded = EndLogTurn(journal);
  if (Failed(outcome)) return withdrawn(outcome);
  // The booking is made. A turn that would not end is let go with the
  // journal's close; the stop that follows ends the desk anyway.
  if (Failed(turnEnded)) ReleaseBookingJournal(journal);
  return ReleaseRecord(home.Base, index);
}

}  // namespace Storage
