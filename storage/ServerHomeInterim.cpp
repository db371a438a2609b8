// A stand-in for the server home over ServerBase's calls, for the desk's
// operations only, until the server home of its own replaces this file.
#include "os/ResultCodes.h"
#include "storage/BaseHome.h"
#include "storage/IoResult.h"
#include "storage/ServerHome.h"
#include "storage/StopDetail.h"

namespace Base {

namespace {

// Gathers into one Status what the ServerBase call just made left behind: the result code, the
// detail and the link's interrupted flag. The flag is cleared here so that the next operation does
// not report the same interruption, so each operation calls this right after its server call.
Status Outcome(ServerHome& home) {
  Status status;
  status.Code = Runtime::IoResult();
  status.Detail = Runtime::TakeStopDetail();
  status.Interrupted = home.Link.Interrupted;
  home.Link.Interrupted = false;
  // An interruption with code 0 gets a failure code, so a caller that looks at Code alone does not
  // take it for done; its detail then survives the next line too.
  if (status.Interrupted && status.Code == 0) status.Code = Runtime::Code::GeneralFailure;
  if (status.Code == 0) status.Detail.clear();
  return status;
}

Status NotHere() { return Failure(Runtime::Code::GeneralFailure, "not available on a server yet"); }

}  // namespace

ServerHome OpenServerHome(std::string_view uri, StopSignal stop) {
  ServerHome home;
  home.Link.Uri = std::string(uri);
  home.Link.Stop = stop.Flag;
  home.Link.StopDescriptor = stop.Descriptor;
  return home;
}

std::string ShownNameOf(const ServerHome& home) { return ShownName(home.Link.Uri); }
void Close(ServerHome& home) { DisconnectServer(home.Link); }

Status Find(ServerHome& home, std::uint16_t number, FoundPlane& found) {
  found = {};
  const std::int64_t position = ServerFindPlane(home.Link, number);
  // A negative position without a failure returns done with found still reset, so a caller must
  // look at found as well as the status.
  if (Status status = Outcome(home); Failed(status) || position < 0) return status;
  const RecordBytes bytes = ServerReadRecord(home.Link, position);
  if (Status status = Outcome(home); Failed(status)) return status;
  found = {position, bytes};
  return Done();
}

Status Count(ServerHome& home, std::uint64_t& count) {
  count = ServerRecordCount(home.Link);
  return Outcome(home);
}

Status Read(ServerHome& home, std::uint64_t from, std::size_t max, std::vector<RecordBytes>& records) {
  records = ServerReadRecords(home.Link, static_cast<std::int64_t>(from), static_cast<std::uint32_t>(max));
  return Outcome(home);
}

Status Add(ServerHome& home, const RecordBytes& record) {
  ServerAppendRecord(home.Link, record);
  return Outcome(home);
}

Status Ready(ServerHome&) { return Done(); }

Status Book(ServerHome& home, std::int64_t index, const Passenger& passenger, Booking& booking) {
  booking = Booking::Booked;
  // The record is read first because the entry's text is made from its fields as well as the
  // passenger's.
  const RecordBytes bytes = ServerReadRecord(home.Link, index);
  if (Status status = Outcome(home); Failed(status)) return status;
  const BookingOutcome outcome = ServerBook(home.Link, index, EntryText(passenger, DecodeRecord(bytes)));
  Status status = Outcome(home);
  // booking starts as Booked and changes only here, so it means something only when the status is
  // done.
  if (outcome == BookingOutcome::NoSeatLeft) booking = Booking::SoldOut;
  return status;
}

Status Cancel(ServerHome&) { return Done(); }
// The comma sets created before the failure is returned, so the caller's variable is never left
// unset.
Status Create(ServerHome&, bool& created) { return created = false, NotHere(); }
Status Shape(ServerHome&, BaseShape&) { return NotHere(); }
Status Repair(ServerHome&, RepairReport&) { return NotHere(); }
Status BeginSnapshot(ServerHome&) { return NotHere(); }
void EndSnapshot(ServerHome&) {}
Status ReadLog(ServerHome&, LogCursor&, std::string&) { return NotHere(); }
Status BeginLoad(ServerHome&, LoadKind, LoadReport&) { return NotHere(); }
Status LoadRecords(ServerHome&, std::string_view) { return NotHere(); }
Status LoadLog(ServerHome&, std::string_view) { return NotHere(); }
Status FinishLoad(ServerHome&) { return NotHere(); }
void AbandonLoad(ServerHome&) {}

}  // namespace Base
