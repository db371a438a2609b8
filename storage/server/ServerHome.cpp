#include "storage/server/ServerHome.h"

#include <cerrno>
#include <cstdlib>


namespace Storage::Server {

namespace {

// A failure's line names the base, as a file's names the file.
Storage::Status Named(const ServerHome& home, Storage::Status status) {
  if (Storage::Failed(status) && !status.Detail.empty())
    status.Detail = home.Shown + ": " + MaskedServerText(home.Link.Uri, status.Detail);
  return status;
}

// Whether a piece of the log split into entries is a whole one: the cut
// comes after every seventh line end, so only a rest has fewer.
bool WholeEntry(std::string_view piece) {
  int lines = 0;
  for (std::size_t at = piece.find("\r\n"); at != std::string_view::npos;
       at = piece.find("\r\n", at + 2))
    ++lines;
  return lines == 7;
}

// Stores the whole entries at the front of the load's log bytes, keeping a
// rest that is not yet one (or, with all, storing it as the last entry, as
// the log file holds it).
Storage::Status StoreWholeEntries(ServerHome& home, bool all) {
  std::size_t used = 0;
  for (const std::string_view entry : SplitLogEntries(home.LogRest)) {
    if (!all && !WholeEntry(entry)) break;
    if (Storage::Status stored = ServerLoadEntry(home.Link, entry,
                                        home.EntryCarriesToken ? home.LoadToken : std::string());
        Storage::Failed(stored))
      return stored;
    home.EntryCarriesToken = false;
    used += entry.size();
  }
  home.LogRest.erase(0, used);
  return Storage::Done();
}

// A load that a signal cut short: rolled back by the server, unless the
// signal came while the commit itself was on its way.
Storage::Status LoadInterrupted(const ServerHome& home, Storage::Status status, bool committing) {
  if (status.Why != Storage::Cause::Interrupted) return Named(home, std::move(status));
  status.Detail = home.Shown + (committing ? ": interrupted by a signal while the load was "
                                             "committed; check tells whether it was stored"
                                           : ": interrupted by a signal; nothing was stored");
  return status;
}

}  // namespace

}  // namespace Storage::Server

// The server kind's operations (Home.h).
namespace Storage {

using namespace Storage::Server;

template <>
bool Supported(const ServerHome&) {
  return true;
}

template <>
std::string ShownName(const ServerHome& home) { return home.Shown; }

// A limit given bounds the wait for a server that cannot be reached or does
// not answer, as it bounds a file's wait for a lock.
template <>
void LimitWaits(ServerHome& home, Storage::WaitLimit limit) {
  if (limit.Ms > 0)
    home.Link.WaitMs = limit.Ms;
  else if (limit.ServerAtOnce && std::getenv(ServerWaitVariable) == nullptr)
    home.Link.WaitMs = 0;
}

// Nothing a program cut short is left half done on a server: a transaction
// ends whole or not at all.
template <>
Storage::Status RecoverBase(ServerHome&, std::string& notice) {
  notice.clear();
  return Storage::Done();
}

template <>
void CloseHome(ServerHome& home) {
  ServerEndTransaction(home.Link);
  DisconnectServer(home.Link);
}

template <>
Storage::Status FindPlane(ServerHome& home, std::uint16_t number, Storage::FoundPlane& found) {
  Storage::Status status = ServerFind(home.Link, number, found);
  home.Found = Storage::Failed(status) ? Storage::FoundPlane{} : found;
  return Named(home, std::move(status));
}

template <>
Storage::Status CountRecords(ServerHome& home, std::uint64_t& count) {
  return Named(home, ServerCount(home.Link, count));
}

template <>
Storage::Status ReadRecords(ServerHome& home, std::uint64_t from, std::size_t max,
            std::vector<Storage::RecordBytes>& records) {
  return Named(home, ServerRead(home.Link, from, max, records));
}

template <>
Storage::Status AddPlane(ServerHome& home, const Storage::RecordBytes& record) {
  return Named(home, ServerAppend(home.Link, record));
}

// The entry goes to the server with the seat: nothing to make ready but
// the connection, so an unreachable server stops the booking before the
// passenger is asked.
template <>
Storage::Status ReadyToBook(ServerHome& home) { return Named(home, ConnectServer(home.Link)); }

template <>
Storage::Status Book(ServerHome& home, std::int64_t index, const Storage::Passenger& passenger,
                     Storage::Booking& booking) {
  booking = Storage::Booking::SoldOut;
  Storage::FoundPlane plane = home.Found;
  if (plane.Index != index) {
    std::vector<Storage::RecordBytes> records;
    if (Storage::Status read = ServerRead(home.Link, static_cast<std::uint64_t>(index), 1, records);
        Storage::Failed(read))
      return Named(home, std::move(read));
    if (records.empty())
      return Named(home, Storage::Failure(Storage::Cause::Damaged,
                                 "record " + std::to_string(index) + ": not found on the server"));
    plane = {index, records.front()};
  }
  const std::string entry = Storage::EntryText(passenger, Storage::DecodeRecord(plane.Record));
  return Named(home, ServerBook(home.Link, index, entry, booking));
}

template <>
Storage::Status CancelBooking(ServerHome&) { return Storage::Done(); }

template <>
Storage::Status CreateBase(ServerHome& home, bool& created) {
  return Named(home, ServerCreateSchema(home.Link, created));
}

template <>
Storage::Status GrantClerk(ServerHome& home, const std::string& role) {
  return Named(home, ServerGrantClerk(home.Link, role));
}

template <>
Storage::Status ShapeOf(ServerHome& home, Storage::BaseShape& shape) {
  shape = {};
  return Named(home, ServerCount(home.Link, shape.Records));
}

// The server keeps whole records only: there is never a piece to cut.
template <>
Storage::Status RepairBase(ServerHome& home, Storage::RepairReport& report) {
  report = {};
  return Named(home, ServerCount(home.Link, report.Records));
}

template <>
Storage::Status BeginSnapshot(ServerHome& home) { return Named(home, ServerBeginSnapshot(home.Link)); }

template <>
void EndSnapshot(ServerHome& home) { ServerEndTransaction(home.Link); }

template <>
Storage::Status ReadLog(ServerHome& home, Storage::LogCursor& cursor, std::string& piece) {
  return Named(home, ServerReadLog(home.Link, cursor, piece));
}

template <>
Storage::Status BeginLoad(ServerHome& home, Storage::LoadKind kind, Storage::LoadReport& report) {
  home.LogRest.clear();
  home.LoadToken = NewRequestToken();
  home.RecordsCarryToken = true;
  home.EntryCarriesToken = true;
  Storage::Status status = ServerBeginLoad(home.Link, kind, report);
  if (Storage::Failed(status)) return Named(home, std::move(status));
  if (report.NotEmpty)
    return Storage::Failure(Storage::Cause::Exists,
                   home.Shown + ": holds planes or bookings already; copy writes only into an empty base");
  home.LoadNext = report.RecordsBefore;
  return Storage::Done();
}

template <>
Storage::Status LoadRecords(ServerHome& home, std::string_view records) {
  if (records.empty()) return Storage::Done();
  Storage::Status status = ServerLoadRecords(home.Link, home.LoadNext, records,
                                    home.RecordsCarryToken ? home.LoadToken : std::string());
  if (Storage::Failed(status)) return LoadInterrupted(home, std::move(status), false);
  home.RecordsCarryToken = false;
  home.LoadNext += records.size() / Storage::RecordSize;
  return Storage::Done();
}

template <>
Storage::Status LoadLog(ServerHome& home, std::string_view bytes) {
  home.LogRest.append(bytes);
  return LoadInterrupted(home, StoreWholeEntries(home, false), false);
}

template <>
Storage::Status FinishLoad(ServerHome& home) {
  if (Storage::Status stored = StoreWholeEntries(home, true); Storage::Failed(stored))
    return LoadInterrupted(home, std::move(stored), false);
  // A load that stored nothing carries no token; its commit changes nothing
  // whether or not its answer comes.
  const bool stored = !home.RecordsCarryToken || !home.EntryCarriesToken;
  return LoadInterrupted(
      home, ServerFinishLoad(home.Link, home.LoadNext, stored ? home.LoadToken : std::string()),
      true);
}

template <>
void AbandonLoad(ServerHome& home) {
  home.LogRest.clear();
  ServerEndTransaction(home.Link);
}

}  // namespace Storage
