#include "storage/server/ServerHome.h"

#include <cerrno>
#include <cstdlib>


namespace Storage::Server {

namespace {

// A failure's line names the base, as a file's names the file.
Base::Status Named(const ServerHome& home, Base::Status status) {
  if (Base::Failed(status) && !status.Detail.empty())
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
Base::Status StoreWholeEntries(ServerHome& home, bool all) {
  std::size_t used = 0;
  for (const std::string_view entry : SplitLogEntries(home.LogRest)) {
    if (!all && !WholeEntry(entry)) break;
    if (Base::Status stored = ServerLoadEntry(home.Link, entry,
                                        home.EntryCarriesToken ? home.LoadToken : std::string());
        Base::Failed(stored))
      return stored;
    home.EntryCarriesToken = false;
    used += entry.size();
  }
  home.LogRest.erase(0, used);
  return Base::Done();
}

// A load that a signal cut short: rolled back by the server, unless the
// signal came while the commit itself was on its way.
Base::Status LoadInterrupted(const ServerHome& home, Base::Status status, bool committing) {
  if (status.Why != Base::Cause::Interrupted) return Named(home, std::move(status));
  status.Detail = home.Shown + (committing ? ": interrupted by a signal while the load was "
                                             "committed; check tells whether it was stored"
                                           : ": interrupted by a signal; nothing was stored");
  return status;
}

}  // namespace

ServerHome OpenServerHome(std::string_view uri, Base::StopSignal stop) {
  ServerHome home;
  home.Link.Uri = std::string(uri);
  home.Link.Stop = stop;
  home.Shown = ShownServerName(uri);
  return home;
}

}  // namespace Storage::Server

// The server kind's operations (Home.h).
namespace Base {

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
void LimitWaits(ServerHome& home, Base::WaitLimit limit) {
  if (limit.Ms > 0)
    home.Link.WaitMs = limit.Ms;
  else if (limit.ServerAtOnce && std::getenv(ServerWaitVariable) == nullptr)
    home.Link.WaitMs = 0;
}

// Nothing a program cut short is left half done on a server: a transaction
// ends whole or not at all.
template <>
Base::Status RecoverBase(ServerHome&, std::string& notice) {
  notice.clear();
  return Base::Done();
}

template <>
void CloseHome(ServerHome& home) {
  ServerEndTransaction(home.Link);
  DisconnectServer(home.Link);
}

template <>
Base::Status FindPlane(ServerHome& home, std::uint16_t number, Base::FoundPlane& found) {
  Base::Status status = ServerFind(home.Link, number, found);
  home.Found = Base::Failed(status) ? Base::FoundPlane{} : found;
  return Named(home, std::move(status));
}

template <>
Base::Status CountRecords(ServerHome& home, std::uint64_t& count) {
  return Named(home, ServerCount(home.Link, count));
}

template <>
Base::Status ReadRecords(ServerHome& home, std::uint64_t from, std::size_t max,
            std::vector<Base::RecordBytes>& records) {
  return Named(home, ServerRead(home.Link, from, max, records));
}

template <>
Base::Status AddPlane(ServerHome& home, const Base::RecordBytes& record) {
  return Named(home, ServerAppend(home.Link, record));
}

// The entry goes to the server with the seat: nothing to make ready but
// the connection, so an unreachable server stops the booking before the
// passenger is asked.
template <>
Base::Status ReadyToBook(ServerHome& home) { return Named(home, ConnectServer(home.Link)); }

template <>
Base::Status Book(ServerHome& home, std::int64_t index, const Base::Passenger& passenger, Base::Booking& booking) {
  booking = Base::Booking::SoldOut;
  Base::FoundPlane plane = home.Found;
  if (plane.Index != index) {
    std::vector<Base::RecordBytes> records;
    if (Base::Status read = ServerRead(home.Link, static_cast<std::uint64_t>(index), 1, records);
        Base::Failed(read))
      return Named(home, std::move(read));
    if (records.empty())
      return Named(home, Base::Failure(Base::Cause::Damaged,
                                 "record " + std::to_string(index) + ": not found on the server"));
    plane = {index, records.front()};
  }
  const std::string entry = Base::EntryText(passenger, Base::DecodeRecord(plane.Record));
  return Named(home, ServerBook(home.Link, index, entry, booking));
}

template <>
Base::Status CancelBooking(ServerHome&) { return Base::Done(); }

template <>
Base::Status CreateBase(ServerHome& home, bool& created) {
  return Named(home, ServerCreateSchema(home.Link, created));
}

template <>
Base::Status GrantClerk(ServerHome& home, const std::string& role) {
  return Named(home, ServerGrantClerk(home.Link, role));
}

template <>
Base::Status ShapeOf(ServerHome& home, Base::BaseShape& shape) {
  shape = {};
  return Named(home, ServerCount(home.Link, shape.Records));
}

// The server keeps whole records only: there is never a piece to cut.
template <>
Base::Status RepairBase(ServerHome& home, Base::RepairReport& report) {
  report = {};
  return Named(home, ServerCount(home.Link, report.Records));
}

template <>
Base::Status BeginSnapshot(ServerHome& home) { return Named(home, ServerBeginSnapshot(home.Link)); }

template <>
void EndSnapshot(ServerHome& home) { ServerEndTransaction(home.Link); }

template <>
Base::Status ReadLog(ServerHome& home, Base::LogCursor& cursor, std::string& piece) {
  return Named(home, ServerReadLog(home.Link, cursor, piece));
}

template <>
Base::Status BeginLoad(ServerHome& home, Base::LoadKind kind, Base::LoadReport& report) {
  home.LogRest.clear();
  home.LoadToken = NewRequestToken();
  home.RecordsCarryToken = true;
  home.EntryCarriesToken = true;
  Base::Status status = ServerBeginLoad(home.Link, kind, report);
  if (Base::Failed(status)) return Named(home, std::move(status));
  if (report.NotEmpty)
    return Base::Failure(Base::Cause::Exists,
                   home.Shown + ": holds planes or bookings already; copy writes only into an empty base");
  home.LoadNext = report.RecordsBefore;
  return Base::Done();
}

template <>
Base::Status LoadRecords(ServerHome& home, std::string_view records) {
  if (records.empty()) return Base::Done();
  Base::Status status = ServerLoadRecords(home.Link, home.LoadNext, records,
                                    home.RecordsCarryToken ? home.LoadToken : std::string());
  if (Base::Failed(status)) return LoadInterrupted(home, std::move(status), false);
  home.RecordsCarryToken = false;
  home.LoadNext += records.size() / Base::RecordSize;
  return Base::Done();
}

template <>
Base::Status LoadLog(ServerHome& home, std::string_view bytes) {
  home.LogRest.append(bytes);
  return LoadInterrupted(home, StoreWholeEntries(home, false), false);
}

template <>
Base::Status FinishLoad(ServerHome& home) {
  if (Base::Status stored = StoreWholeEntries(home, true); Base::Failed(stored))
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

}  // namespace Base
