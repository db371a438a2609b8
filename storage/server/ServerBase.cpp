/*
 * Carries out the reads, appends, bookings and bulk loads of a base on a database server, and
 * checks the rows that come back before they are handed on as records, counts or log bytes. An
 * operation that stands alone makes the link ready and then runs its statement; an append or a
 * booking also draws a token by which a repeated write is recognised. Snapshots and loads span
 * several calls that share the link's transaction: one call begins it, reads or load pieces
 * follow, and ServerFinishLoad or ServerEndTransaction ends it. Reads skip the readiness check
 * while such a transaction is open.
 */
#include "storage/server/ServerBase.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "storage/PassengerEntry.h"
#include "storage/server/ServerConnect.h"
#include "storage/server/ServerLibpq.h"
#include "storage/server/ServerWrites.h"
#include "storage/server/ServerRunner.h"
#include "storage/server/ServerSchema.h"
#include "storage/server/ServerWait.h"

namespace Storage::Server {

namespace {

Storage::Status RecordFrom(std::string_view bytes, std::int64_t position, Storage::RecordBytes& record) {
  // The length is checked before the copy, which takes RecordSize bytes whatever the server sent.
  // On a failure record is left as it was; position serves the message only.
  if (bytes.size() != Storage::RecordSize)
    return Storage::Failure(Storage::Cause::Damaged,
                         "the server's base is damaged: the record at position " +
                             std::to_string(position) + " is " + std::to_string(bytes.size()) +
                             " bytes long where a record is " + std::to_string(Storage::RecordSize));
  std::memcpy(record.data(), bytes.data(), Storage::RecordSize);
  return Storage::Done();
}

// The plane number of a log entry, from its third line; none when the entry
// is not one the desk wrote.
std::optional<std::string> EntryPlaneNumber(std::string_view entry) {
  // Steps over two line ends to reach the third line. In "ab\r\ncd\r\nX" the first is found at 2,
  // so line becomes 4; the second at 6, so line becomes 8, where X stands.
  std::size_t line = 0;
  for (int skip = 0; skip < 2; ++skip) {
    line = entry.find("\r\n", line);
    if (line == std::string_view::npos) return std::nullopt;
    line += 2;
  }
  std::string_view rest = entry.substr(line);
  if (!rest.starts_with(Storage::PlaneNumberLabel)) return std::nullopt;
  rest.remove_prefix(Storage::PlaneNumberLabel.size());
  // With no line end after the number, end is npos and substr takes all that is left.
  const std::size_t end = rest.find("\r\n");
  const std::string_view digits = rest.substr(0, end);
  // Five digits are as many as the greatest 16-bit number, 65535, needs. A sign, a space or an
  // empty number gives none.
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::string(digits);
}

// Reads plane rows (position, record) into records, checking that they are
// the positions from first on, one after another.
Storage::Status TakeRecords(const Result& result, std::uint64_t first,
                         std::vector<Storage::RecordBytes>& records) {
  const int rows = result.Rows();
  // Sized for all rows at once and filled in place, so each failure below must cut it back to the
  // rows already checked. No rows at all is a success with records empty.
  records.resize(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    const std::int64_t position = IntegerAt(result.Handle, row, 0);
    // With first 10 and rows at 10, 11 and 13, row 2 should be at 12: two records are kept, and
    // the message names 12 as missing and 13 as the next found. A repeated position, or a first
    // row beyond first, fails the same way.
    if (position != static_cast<std::int64_t>(first) + row) {
      records.resize(static_cast<std::size_t>(row));  // those before the gap
      return Storage::Failure(Storage::Cause::Damaged,
                     "the server's base is damaged: record " + std::to_string(first + row) +
                         " is missing (the next one found is at " + std::to_string(position) + ")");
    }
    if (Storage::Status taken = RecordFrom(BytesAt(result.Handle, row, 1), position,
                                  records[static_cast<std::size_t>(row)]);
        Storage::Failed(taken)) {
      records.resize(static_cast<std::size_t>(row));  // those before the short one
      return taken;
    }
  }
  return Storage::Done();
}

}  // namespace

bool ServerSupported() { return true; }

Storage::Status ConnectServer(ServerLink& link) {
  // A named local, so that it lasts until the function returns and spans everything done on the
  // link in this call.
  const Operation operation(link);
  return Ready(link);
}

void DisconnectServer(ServerLink& link) { Drop(link); }

Storage::Status ServerCount(ServerLink& link, std::uint64_t& count) {
  const Operation operation(link);
  count = 0;
  Result result;
  if (Storage::Status ready = Ready(link); Storage::Failed(ready)) return ready;
  if (Storage::Status read = ReadAlone(link, result, Sql::RecordCount, {}); Storage::Failed(read))
    return read;
  return TrueCount(result, count);
}

Storage::Status ServerFind(ServerLink& link, std::uint16_t number, Storage::FoundPlane& found) {
  const Operation operation(link);
  found = {};
  Result result;
  if (Storage::Status ready = Ready(link); Storage::Failed(ready)) return ready;
  if (Storage::Status read = ReadAlone(link, result, Sql::FindNumber, {Number(number)});
      Storage::Failed(read))
    return read;
  // A number nobody has is no failure: the status is Done and found stays as it was reset, so the
  // caller must look at found itself.
  if (result.Rows() == 0) return Storage::Done();
  if (Storage::Status taken =
          RecordFrom(BytesAt(result.Handle, 0, 1), IntegerAt(result.Handle, 0, 0), found.Record);
      Storage::Failed(taken))
    return taken;
  // Set only once the record has passed its check, so a damaged record never comes with an index.
  found.Index = IntegerAt(result.Handle, 0, 0);
  return Storage::Done();
}

Storage::Status ServerRead(ServerLink& link, std::uint64_t from, std::size_t max,
                  std::vector<Storage::RecordBytes>& records) {
  const Operation operation(link);
  records.clear();
  // Answered without the server, so it succeeds even when there is no connection.
  if (max == 0) return Storage::Done();
  // Inside a snapshot the link must not be made ready again: a new connection would be outside the
  // transaction and could see another moment of the base.
  if (!link.InTransaction)
    if (Storage::Status ready = Ready(link); Storage::Failed(ready)) return ready;
  Result result;
  if (Storage::Status read = ReadAlone(
          link, result, Sql::ReadFrom,
          {Number(static_cast<std::int64_t>(from)), Number(static_cast<std::int64_t>(max))});
      Storage::Failed(read))
    return read;
  return TakeRecords(result, from, records);
}

Storage::Status ServerAppend(ServerLink& link, const Storage::RecordBytes& record) {
  const Operation operation(link);
  if (Storage::Status ready = Ready(link); Storage::Failed(ready)) return ready;
  // Drawn once for the call and handed to RunOnce, so both forms of the statement carry the same
  // token.
  const std::string token = NewRequestToken();
  Result result;
  // Not looked at afterwards: a record already stored under this token is the success that was
  // asked for.
  bool already = false;
  const std::string_view bytes(reinterpret_cast<const char*>(record.data()), record.size());
  return RunOnce(link, result, Sql::AppendAlone(bytes, token, TokenValue(token)), Sql::Append,
                 {Bytes(record), Bytes(token), TokenKey(token)}, Sql::Appended, token, already);
}

Storage::Status ServerBook(ServerLink& link, std::int64_t position, std::string_view entry,
                  Storage::Booking& booking) {
  const Operation operation(link);
  booking = Storage::Booking::SoldOut;
  if (Storage::Status ready = Ready(link); Storage::Failed(ready)) return ready;
  const std::string token = NewRequestToken();
  Result result;
  bool already = false;
  if (Storage::Status booked =
          RunOnce(link, result, Sql::BookAlone(position, entry, token, TokenValue(token)),
                  Sql::Book, {Number(position), Bytes(entry), Bytes(token), TokenKey(token)},
                  Sql::Booked, token, already);
      Storage::Failed(booked))
    return booked;
  // No row back and no earlier write under the token means that no seat was sold: SoldOut stands
  // and the status is still Done. A booking found by its token counts as made even if this answer
  // holds no row.
  if (already || result.Rows() == 1) booking = Storage::Booking::Booked;
  return Storage::Done();
}

Storage::Status ServerBeginSnapshot(ServerLink& link) {
  const Operation operation(link);
  // One snapshot for the planes and the log, so they belong together.
  return Begin(link, Sql::BeginSnapshot);
}

Storage::Status ServerReadLog(ServerLink& link, Storage::LogCursor& cursor, std::string& piece) {
  const Operation operation(link);
  piece.clear();
  if (!link.InTransaction)
    if (Storage::Status ready = Ready(link); Storage::Failed(ready)) return ready;
  Result result;
  if (Storage::Status read =
          ReadAlone(link, result, Sql::LogFrom,
                    {Number(static_cast<std::int64_t>(cursor.Next)), Number(Sql::LogPieceRows)});
      Storage::Failed(read))
    return read;
  const int rows = result.Rows();
  for (int row = 0; row < rows; ++row) piece.append(BytesAt(result.Handle, row, 1));
  // The last row's id is taken rather than a count, since ids may have gaps: rows 41, 42 and 45
  // move the cursor to 45, and the next call goes on after it. Without rows the cursor stays and
  // the empty piece tells the end.
  if (rows > 0) cursor.Next = static_cast<std::uint64_t>(IntegerAt(result.Handle, rows - 1, 0));
  return Storage::Done();
}

Storage::Status ServerBeginLoad(ServerLink& link, Storage::LoadKind kind, Storage::LoadReport& report) {
  const Operation operation(link);
  report = {};
  if (Storage::Status begun = Begin(link, Sql::BeginBounded); Storage::Failed(begun)) return begun;
  Result count;
  if (Storage::Status locked = Run(link, count, Sql::LockForLoad, {}, Work::Read);
      Storage::Failed(locked))
    return locked;
  // Run has succeeded by now and the fault lies in its answer, so the transaction is still open
  // and has to be ended here.
  if (Storage::Status counted = TrueCount(count, report.RecordsBefore); Storage::Failed(counted)) {
    Abandon(link);
    return counted;
  }
  // Other kinds of load may go on top of planes already there; RecordsBefore tells the caller how
  // many.
  if (kind != Storage::LoadKind::IntoEmpty) return Storage::Done();
  Result any;
  if (Storage::Status looked = Run(link, any, Sql::AnyEntry, {}, Work::Read); Storage::Failed(looked))
    return looked;
  // Log entries without any plane also make a base not empty. The refusal returns Done with the
  // transaction ended, so the caller must check NotEmpty before it loads anything.
  if (report.RecordsBefore != 0 || BoolAt(any.Handle, 0, 0)) {
    report.NotEmpty = true;
    Abandon(link);
  }
  return Storage::Done();
}

Storage::Status ServerLoadRecords(ServerLink& link, std::uint64_t first, std::string_view records,
                         const std::string& token) {
  const Operation operation(link);
  // The caller passes whole records, as the division rounds down. With no records the loop never
  // runs and the token is not stored; ServerLoadEntry can carry it then.
  const std::uint64_t count = records.size() / Storage::RecordSize;
  for (std::uint64_t done = 0; done < count; done += Sql::LoadPieceRecords) {
    // The last piece may be shorter. If a piece were 1000 records, 2500 of them from position 10
    // would go out as 1000 at 10, 1000 at 1010 and 500 at 2010.
    const std::uint64_t piece = std::min<std::uint64_t>(Sql::LoadPieceRecords, count - done);
    Result loaded;
    // The load's first piece carries its token, and its lock is held from
    // then on, so a look after a lost commit waits for the load to end.
    const bool carries = done == 0 && !token.empty();
    // The lock comes before the row that holds the token, so the token is never stored without its
    // lock being held.
    if (carries)
      if (Storage::Status locked = LockLoadToken(link, token); Storage::Failed(locked)) return locked;
    if (Storage::Status stored =
            Run(link, loaded, Sql::LoadRecords,
                {Number(static_cast<std::int64_t>(first + done)),
                 Bytes(records.substr(done * Storage::RecordSize, piece * Storage::RecordSize)),
                 carries ? Bytes(token) : Null()},
                Work::Write);
        Storage::Failed(stored))
      return stored;
  }
  return Storage::Done();
}

Storage::Status ServerLoadEntry(ServerLink& link, std::string_view entry, const std::string& token) {
  const Operation operation(link);
  if (!token.empty())
    if (Storage::Status locked = LockLoadToken(link, token); Storage::Failed(locked)) return locked;
  Result stored;
  // An entry from which no plane number can be read is still stored, without one, so that the log
  // keeps all its bytes.
  return Run(link, stored, Sql::LoadEntry,
             {Param{EntryPlaneNumber(entry), false}, Bytes(entry),
              token.empty() ? Null() : Bytes(token)},
             Work::Write);
}

Storage::Status ServerFinishLoad(ServerLink& link, std::uint64_t count, const std::string& token) {
  const Operation operation(link);
  Result result;
  // The count and the commit go out in one call, so no other step of the load can come between
  // them.
  Storage::Status committed = Run(link, result, Sql::CountAndCommit(count), {}, Work::Write);
  // Cleared whatever the outcome, and before SettleLoad, which may have to look for the load when
  // this transaction is already gone.
  link.InTransaction = false;
  return SettleLoad(link, std::move(committed), token);
}

void ServerEndTransaction(ServerLink& link) {
  // Does nothing once ServerFinishLoad has run, so a caller may end every load with this call.
  if (link.InTransaction) Abandon(link);
}

}  // namespace Storage::Server
