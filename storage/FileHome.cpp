// The file home's operations for the desk: finding, listing, adding and
// booking, each a step under locks held only while it reads or writes.
#include "storage/FileHome.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "os/ResultCodes.h"
#include "os/SystemIo.h"
#include "storage/BaseHome.h"
#include "storage/BaseJournal.h"
#include "storage/FileHomeParts.h"
#include "storage/SystemFailure.h"

namespace Base {

namespace {

// A base left open by the operation before goes first: each operation that
// starts afresh sees the base as it is now.
Status Reopen(FileHome& home) {
  ForgetBase(home);
  BindBase(home.Base, home.BaseName);
  return OpenBase(home.Base);
}

Status Opened(FileHome& home) {
  if (home.Base.Open) return Done();
  return Reopen(home);
}

}  // namespace

void ForgetBase(FileHome& home) {
  if (home.Base.Open) (void)CloseBase(home.Base);
  home.InSnapshot = false;
}

FileHome OpenFileHome(std::string_view name, StopSignal stop) {
  FileHome home;
  home.BaseName = std::string(name);
  home.LogName = LogBeside(name);
  home.Stop = stop;
  return home;
}

FileHome OpenFileLog(std::string_view log, StopSignal stop) {
  FileHome home = OpenFileHome(log, stop);
  home.LogName = std::string(log);
  return home;
}

std::string ShownNameOf(const FileHome& home) { return home.BaseName; }

void Close(FileHome& home) {
  if (home.Load.Active) AbandonLoad(home);
  if (home.Log.Open) (void)Runtime::DiscardFile(home.Log);
  EndSnapshot(home);
  ForgetBase(home);
}

Status Recover(FileHome& home, std::string& notice) {
  notice.clear();
  const Rollback rollback = RollBackAppend(home.BaseName);
  if (rollback.Error != 0) {
    Status failure = SystemFailure(home.BaseName, rollback.Error);
    failure.Detail += ": an import cut short could not be undone (" + JournalName(home.BaseName) +
                      " stays)";
    return failure;
  }
  if (rollback.Cut)
    notice = home.BaseName + ": an import cut short was undone; the base is back to its " +
             CountOf(rollback.Size / RecordSize, "record");
  return Done();
}

Status Find(FileHome& home, std::uint16_t number, FoundPlane& found) {
  found = {};
  if (Status opened = Reopen(home); Failed(opened)) return opened;
  // The records in order up to the first match, looked at in the read buffer
  // itself: a search costs about as much as reading the file once.
  std::int64_t index = -1;
  if (Status searched = FindRecordNumber(home.Base, number, index); Failed(searched))
    return searched;
  if (index < 0) return Done();
  SeekRecord(home.Base, static_cast<std::uint64_t>(index));
  if (Status read = ReadRecord(home.Base, found.Record); Failed(read)) return read;
  found.Index = index;
  return Done();
}

Status Count(FileHome& home, std::uint64_t& count) {
  count = 0;
  if (!home.InSnapshot)
    if (Status opened = Reopen(home); Failed(opened)) return opened;
  count = RecordCount(home.Base);
  return Done();
}

// From index 0 the base is opened afresh; a listing's later pages go on in
// the base its first page opened, up to the size seen then.
Status Read(FileHome& home, std::uint64_t from, std::size_t max,
            std::vector<RecordBytes>& records) {
  records.clear();
  if (!home.InSnapshot) {
    Status opened = from == 0 ? Reopen(home) : Opened(home);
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

Status Add(FileHome& home, const RecordBytes& record) {
  if (Status opened = Opened(home); Failed(opened)) return opened;
  return AppendRecord(home.Base, record);
}

Status Ready(FileHome& home) {
  if (home.Log.Open) (void)Runtime::DiscardFile(home.Log);
  home.Log = {};
  Runtime::BindFile(home.Log, home.LogName);
  return Runtime::WritableFileExists(home.LogName) ? Runtime::AppendFile(home.Log)
                                                   : Runtime::CreateFile(home.Log);
}

Status Cancel(FileHome& home) {
  if (!home.Log.Open) return Done();
  return Runtime::DiscardFile(home.Log);
}

// One step under the plane's exclusive claim: the record is read again; with
// no free seat left nothing is written to either file. Otherwise the entry
// goes whole to the log's true end and is flushed, and then the seat count
// read just now is lowered by one (its two bytes only) and flushed.
Status Book(FileHome& home, std::int64_t index, const Passenger& passenger, Booking& booking) {
  booking = Booking::Booked;
  if (!home.Log.Open) return Failure(Runtime::Code::FileNotOpen, home.LogName + ": not open");
  if (Status opened = Opened(home); Failed(opened)) {
    (void)Runtime::DiscardFile(home.Log);
    return opened;
  }
  // The plane before the log, in every program, so two steps never wait on
  // each other. Up to the entry a failure writes nothing, and a log that
  // this booking created goes again.
  if (Status claimed = ClaimRecord(home.Base, index); Failed(claimed)) {
    (void)Runtime::DiscardFile(home.Log);
    return claimed;
  }
  RecordBytes bytes{};
  if (Status read = RereadRecord(home.Base, index, bytes); Failed(read)) {
    (void)Runtime::DiscardFile(home.Log);
    (void)ReleaseRecord(home.Base, index);
    return read;
  }
  const PlaneRecord plane = DecodeRecord(bytes);
  if (plane.Seat == 0) {
    booking = Booking::SoldOut;
    Status discarded = Runtime::DiscardFile(home.Log);
    Status released = ReleaseRecord(home.Base, index);
    return Failed(discarded) ? discarded : released;
  }
  home.Log.Pending = EntryText(passenger, plane);
  Status outcome = Runtime::CloseFile(home.Log);
  // The entry is in the log before the seat is counted off; a failed entry
  // leaves the seat as it was.
  bool seatTaken = false;
  if (!Failed(outcome))
    outcome = WriteSeat(home.Base, index, static_cast<std::uint16_t>(plane.Seat - 1), seatTaken);
  // A booking is the entry and the seat together: an entry written whose
  // seat could not be taken (or whose close failed) goes again, and the
  // first failure is told. A seat taken whose lock would not go keeps its
  // entry: the booking is whole, and the stop ends the desk, which frees
  // the lock.
  if (Failed(outcome) && !seatTaken) (void)Runtime::TakeBack(home.Log);
  Status released = ReleaseRecord(home.Base, index);
  return Failed(outcome) ? outcome : released;
}

}  // namespace Base
