// The file home's operations for the desk: finding, listing, adding and
// booking, each a step under locks held only while it reads or writes.
#include "storage/file/FileHome.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "os/SystemIo.h"
#include "storage/file/BookingSteps.h"
#include "storage/file/FileHomeParts.h"
#include "storage/file/LogBeside.h"
#include "storage/file/SettleSteps.h"
#include "storage/journal/BaseJournal.h"
#include "storage/journal/BookingJournal.h"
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
  // How both are reached from now on, for every open of them (see storage/folder/Reach.h).
  (void)Folder::ReachOf(home.BaseName);
  (void)Folder::ReachOf(home.LogName);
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
  (void)Journal::FinishBookings(home.Journal);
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

Status File::OpenToChange(FileHome& home) {
  if (Status opened = Opened(home); Failed(opened)) return opened;
  return Unchangeable(home);
}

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
  // One this desk's last booking wrote to is most likely there still: opened
  // as it is first, made only when it has gone since.
  if (!home.Journal.Left.Known) return Storage::File::CreateFile(home.Log);
  // A failed open leaves the file as bound.
  Status opened = Storage::File::AppendFile(home.Log);
  if (opened.Error != ENOENT) return opened;
  return Storage::File::CreateFile(home.Log);
}

template <>
Status CancelBooking(FileHome& home) {
  const WaitNotice waits(home);
  if (!home.Log.Open) return Done();
  return Storage::File::DiscardFile(home.Log);
}

// One step under the plane's exclusive claim, in the desk's own slot of the
// booking journal: the table of BookingSteps.h, whose order, locks and
// recovery BookingJournal.h tells.
template <>
Status Book(FileHome& home, std::int64_t index, const Passenger& passenger, Booking& booking) {
  const WaitNotice waits(home);
  booking = Booking::Booked;
  BookingRun run{home, index, passenger, booking, {}, false};
  return RunBooking(run);
}

}  // namespace Storage
