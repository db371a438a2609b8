#include "storage/ServerHome.h"

#include <cerrno>

#include "os/ResultCodes.h"

namespace Base {

namespace {

// A failure's line names the base, as a file's names the file.
Status Named(const ServerHome& home, Status status) {
  if (Failed(status) && !status.Detail.empty())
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
Status StoreWholeEntries(ServerHome& home, bool all) {
  std::size_t used = 0;
  for (const std::string_view entry : SplitLogEntries(home.LogRest)) {
    if (!all && !WholeEntry(entry)) break;
    if (Status stored = ServerLoadEntry(home.Link, entry,
                                        home.EntryCarriesToken ? home.LoadToken : std::string());
        Failed(stored))
      return stored;
    home.EntryCarriesToken = false;
    used += entry.size();
  }
  home.LogRest.erase(0, used);
  return Done();
}

// A load that a signal cut short: rolled back by the server, unless the
// signal came while the commit itself was on its way.
Status LoadInterrupted(const ServerHome& home, Status status, bool committing) {
  if (!status.Interrupted) return Named(home, std::move(status));
  status.Detail = home.Shown + (committing ? ": interrupted by a signal while the load was "
                                             "committed; check tells whether it was stored"
                                           : ": interrupted by a signal; nothing was stored");
  return status;
}

}  // namespace

ServerHome OpenServerHome(std::string_view uri, StopSignal stop) {
  ServerHome home;
  home.Link.Uri = std::string(uri);
  home.Link.Stop = stop;
  home.Shown = ShownServerName(uri);
  return home;
}

std::string ShownNameOf(const ServerHome& home) { return home.Shown; }

void Close(ServerHome& home) {
  ServerEndTransaction(home.Link);
  DisconnectServer(home.Link);
}

Status Find(ServerHome& home, std::uint16_t number, FoundPlane& found) {
  Status status = ServerFind(home.Link, number, found);
  home.Found = Failed(status) ? FoundPlane{} : found;
  return Named(home, std::move(status));
}

Status Count(ServerHome& home, std::uint64_t& count) {
  return Named(home, ServerCount(home.Link, count));
}

Status Read(ServerHome& home, std::uint64_t from, std::size_t max,
            std::vector<RecordBytes>& records) {
  return Named(home, ServerRead(home.Link, from, max, records));
}

Status Add(ServerHome& home, const RecordBytes& record) {
  return Named(home, ServerAppend(home.Link, record));
}

// The entry goes to the server with the seat: nothing to make ready but
// the connection, so an unreachable server stops the booking before the
// passenger is asked.
Status Ready(ServerHome& home) { return Named(home, ConnectServer(home.Link)); }

Status Book(ServerHome& home, std::int64_t index, const Passenger& passenger, Booking& booking) {
  booking = Booking::SoldOut;
  FoundPlane plane = home.Found;
  if (plane.Index != index) {
    std::vector<RecordBytes> records;
    if (Status read = ServerRead(home.Link, static_cast<std::uint64_t>(index), 1, records);
        Failed(read))
      return Named(home, std::move(read));
    if (records.empty())
      return Named(home, Failure(Runtime::Code::DiskRead,
                                 "record " + std::to_string(index) + ": not found on the server"));
    plane = {index, records.front()};
  }
  const std::string entry = EntryText(passenger, DecodeRecord(plane.Record));
  return Named(home, ServerBook(home.Link, index, entry, booking));
}

Status Cancel(ServerHome&) { return Done(); }

Status Create(ServerHome& home, bool& created) {
  return Named(home, ServerCreateSchema(home.Link, created));
}

Status Grant(ServerHome& home, const std::string& role) {
  return Named(home, ServerGrantClerk(home.Link, role));
}

Status Shape(ServerHome& home, BaseShape& shape) {
  shape = {};
  return Named(home, ServerCount(home.Link, shape.Records));
}

// The server keeps whole records only: there is never a piece to cut.
Status Repair(ServerHome& home, RepairReport& report) {
  report = {};
  return Named(home, ServerCount(home.Link, report.Records));
}

Status BeginSnapshot(ServerHome& home) { return Named(home, ServerBeginSnapshot(home.Link)); }

void EndSnapshot(ServerHome& home) { ServerEndTransaction(home.Link); }

Status ReadLog(ServerHome& home, LogCursor& cursor, std::string& piece) {
  return Named(home, ServerReadLog(home.Link, cursor, piece));
}

Status BeginLoad(ServerHome& home, LoadKind kind, LoadReport& report) {
  home.LogRest.clear();
  home.LoadToken = NewRequestToken();
  home.RecordsCarryToken = true;
  home.EntryCarriesToken = true;
  Status status = ServerBeginLoad(home.Link, kind, report);
  if (Failed(status)) return Named(home, std::move(status));
  if (report.NotEmpty)
    return Failure(Runtime::CodeForErrno(EEXIST),
                   home.Shown + ": holds planes or bookings already; copy writes only into an empty base");
  home.LoadNext = report.RecordsBefore;
  return Done();
}

Status LoadRecords(ServerHome& home, std::string_view records) {
  if (records.empty()) return Done();
  Status status = ServerLoadRecords(home.Link, home.LoadNext, records,
                                    home.RecordsCarryToken ? home.LoadToken : std::string());
  if (Failed(status)) return LoadInterrupted(home, std::move(status), false);
  home.RecordsCarryToken = false;
  home.LoadNext += records.size() / RecordSize;
  return Done();
}

Status LoadLog(ServerHome& home, std::string_view bytes) {
  home.LogRest.append(bytes);
  return LoadInterrupted(home, StoreWholeEntries(home, false), false);
}

Status FinishLoad(ServerHome& home) {
  if (Status stored = StoreWholeEntries(home, true); Failed(stored))
    return LoadInterrupted(home, std::move(stored), false);
  // A load that stored nothing carries no token; its commit changes nothing
  // whether or not its answer comes.
  const bool stored = !home.RecordsCarryToken || !home.EntryCarriesToken;
  return LoadInterrupted(
      home, ServerFinishLoad(home.Link, home.LoadNext, stored ? home.LoadToken : std::string()),
      true);
}

void AbandonLoad(ServerHome& home) {
  home.LogRest.clear();
  ServerEndTransaction(home.Link);
}

}  // namespace Base
