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

Base::Status RecordFrom(std::string_view bytes, std::int64_t position, Base::RecordBytes& record) {
  if (bytes.size() != Base::RecordSize)
    return Base::Failure(Base::Cause::Damaged,
                         "the server's base is damaged: the record at position " +
                             std::to_string(position) + " is " + std::to_string(bytes.size()) +
                             " bytes long where a record is " + std::to_string(Base::RecordSize));
  std::memcpy(record.data(), bytes.data(), Base::RecordSize);
  return Base::Done();
}

// The plane number of a log entry, from its third line; none when the entry
// is not one the desk wrote.
std::optional<std::string> EntryPlaneNumber(std::string_view entry) {
  std::size_t line = 0;
  for (int skip = 0; skip < 2; ++skip) {
    line = entry.find("\r\n", line);
    if (line == std::string_view::npos) return std::nullopt;
    line += 2;
  }
  std::string_view rest = entry.substr(line);
  if (!rest.starts_with(Base::PlaneNumberLabel)) return std::nullopt;
  rest.remove_prefix(Base::PlaneNumberLabel.size());
  const std::size_t end = rest.find("\r\n");
  const std::string_view digits = rest.substr(0, end);
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::string(digits);
}

// Reads plane rows (position, record) into records, checking that they are
// the positions from first on, one after another.
Base::Status TakeRecords(const Result& result, std::uint64_t first,
                         std::vector<Base::RecordBytes>& records) {
  const int rows = result.Rows();
  records.resize(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    const std::int64_t position = IntegerAt(result.Handle, row, 0);
    if (position != static_cast<std::int64_t>(first) + row) {
      records.resize(static_cast<std::size_t>(row));  // those before the gap
      return Base::Failure(Base::Cause::Damaged,
                     "the server's base is damaged: record " + std::to_string(first + row) +
                         " is missing (the next one found is at " + std::to_string(position) + ")");
    }
    if (Base::Status taken = RecordFrom(BytesAt(result.Handle, row, 1), position,
                                  records[static_cast<std::size_t>(row)]);
        Base::Failed(taken)) {
      records.resize(static_cast<std::size_t>(row));  // those before the short one
      return taken;
    }
  }
  return Base::Done();
}

}  // namespace

bool ServerSupported() { return true; }

Base::Status ConnectServer(ServerLink& link) {
  const Operation operation(link);
  return Ready(link);
}

void DisconnectServer(ServerLink& link) { Drop(link); }

Base::Status ServerCount(ServerLink& link, std::uint64_t& count) {
  const Operation operation(link);
  count = 0;
  Result result;
  if (Base::Status ready = Ready(link); Base::Failed(ready)) return ready;
  if (Base::Status read = ReadAlone(link, result, Sql::RecordCount, {}); Base::Failed(read))
    return read;
  return TrueCount(result, count);
}

Base::Status ServerFind(ServerLink& link, std::uint16_t number, Base::FoundPlane& found) {
  const Operation operation(link);
  found = {};
  Result result;
  if (Base::Status ready = Ready(link); Base::Failed(ready)) return ready;
  if (Base::Status read = ReadAlone(link, result, Sql::FindNumber, {Number(number)});
      Base::Failed(read))
    return read;
  if (result.Rows() == 0) return Base::Done();
  if (Base::Status taken =
          RecordFrom(BytesAt(result.Handle, 0, 1), IntegerAt(result.Handle, 0, 0), found.Record);
      Base::Failed(taken))
    return taken;
  found.Index = IntegerAt(result.Handle, 0, 0);
  return Base::Done();
}

Base::Status ServerRead(ServerLink& link, std::uint64_t from, std::size_t max,
                  std::vector<Base::RecordBytes>& records) {
  const Operation operation(link);
  records.clear();
  if (max == 0) return Base::Done();
  if (!link.InTransaction)
    if (Base::Status ready = Ready(link); Base::Failed(ready)) return ready;
  Result result;
  if (Base::Status read = ReadAlone(
          link, result, Sql::ReadFrom,
          {Number(static_cast<std::int64_t>(from)), Number(static_cast<std::int64_t>(max))});
      Base::Failed(read))
    return read;
  return TakeRecords(result, from, records);
}

Base::Status ServerAppend(ServerLink& link, const Base::RecordBytes& record) {
  const Operation operation(link);
  if (Base::Status ready = Ready(link); Base::Failed(ready)) return ready;
  const std::string token = NewRequestToken();
  Result result;
  bool already = false;
  const std::string_view bytes(reinterpret_cast<const char*>(record.data()), record.size());
  return RunOnce(link, result, Sql::AppendAlone(bytes, token, TokenValue(token)), Sql::Append,
                 {Bytes(record), Bytes(token), TokenKey(token)}, Sql::Appended, token, already);
}

Base::Status ServerBook(ServerLink& link, std::int64_t position, std::string_view entry,
                  Base::Booking& booking) {
  const Operation operation(link);
  booking = Base::Booking::SoldOut;
  if (Base::Status ready = Ready(link); Base::Failed(ready)) return ready;
  const std::string token = NewRequestToken();
  Result result;
  bool already = false;
  if (Base::Status booked =
          RunOnce(link, result, Sql::BookAlone(position, entry, token, TokenValue(token)),
                  Sql::Book, {Number(position), Bytes(entry), Bytes(token), TokenKey(token)},
                  Sql::Booked, token, already);
      Base::Failed(booked))
    return booked;
  if (already || result.Rows() == 1) booking = Base::Booking::Booked;
  return Base::Done();
}

Base::Status ServerBeginSnapshot(ServerLink& link) {
  const Operation operation(link);
  // One snapshot for the planes and the log, so they belong together.
  return Begin(link, Sql::BeginSnapshot);
}

Base::Status ServerReadLog(ServerLink& link, Base::LogCursor& cursor, std::string& piece) {
  const Operation operation(link);
  piece.clear();
  if (!link.InTransaction)
    if (Base::Status ready = Ready(link); Base::Failed(ready)) return ready;
  Result result;
  if (Base::Status read =
          ReadAlone(link, result, Sql::LogFrom,
                    {Number(static_cast<std::int64_t>(cursor.Next)), Number(Sql::LogPieceRows)});
      Base::Failed(read))
    return read;
  const int rows = result.Rows();
  for (int row = 0; row < rows; ++row) piece.append(BytesAt(result.Handle, row, 1));
  if (rows > 0) cursor.Next = static_cast<std::uint64_t>(IntegerAt(result.Handle, rows - 1, 0));
  return Base::Done();
}

Base::Status ServerBeginLoad(ServerLink& link, Base::LoadKind kind, Base::LoadReport& report) {
  const Operation operation(link);
  report = {};
  if (Base::Status begun = Begin(link, Sql::BeginBounded); Base::Failed(begun)) return begun;
  Result count;
  if (Base::Status locked = Run(link, count, Sql::LockForLoad, {}, Work::Read);
      Base::Failed(locked))
    return locked;
  if (Base::Status counted = TrueCount(count, report.RecordsBefore); Base::Failed(counted)) {
    Abandon(link);
    return counted;
  }
  if (kind != Base::LoadKind::IntoEmpty) return Base::Done();
  Result any;
  if (Base::Status looked = Run(link, any, Sql::AnyEntry, {}, Work::Read); Base::Failed(looked))
    return looked;
  if (report.RecordsBefore != 0 || BoolAt(any.Handle, 0, 0)) {
    report.NotEmpty = true;
    Abandon(link);
  }
  return Base::Done();
}

Base::Status ServerLoadRecords(ServerLink& link, std::uint64_t first, std::string_view records,
                         const std::string& token) {
  const Operation operation(link);
  const std::uint64_t count = records.size() / Base::RecordSize;
  for (std::uint64_t done = 0; done < count; done += Sql::LoadPieceRecords) {
    const std::uint64_t piece = std::min<std::uint64_t>(Sql::LoadPieceRecords, count - done);
    Result loaded;
    // The load's first piece carries its token, and its lock is held from
    // then on, so a look after a lost commit waits for the load to end.
    const bool carries = done == 0 && !token.empty();
    if (carries)
      if (Base::Status locked = LockLoadToken(link, token); Base::Failed(locked)) return locked;
    if (Base::Status stored =
            Run(link, loaded, Sql::LoadRecords,
                {Number(static_cast<std::int64_t>(first + done)),
                 Bytes(records.substr(done * Base::RecordSize, piece * Base::RecordSize)),
                 carries ? Bytes(token) : Null()},
                Work::Write);
        Base::Failed(stored))
      return stored;
  }
  return Base::Done();
}

Base::Status ServerLoadEntry(ServerLink& link, std::string_view entry, const std::string& token) {
  const Operation operation(link);
  if (!token.empty())
    if (Base::Status locked = LockLoadToken(link, token); Base::Failed(locked)) return locked;
  Result stored;
  return Run(link, stored, Sql::LoadEntry,
             {Param{EntryPlaneNumber(entry), false}, Bytes(entry),
              token.empty() ? Null() : Bytes(token)},
             Work::Write);
}

Base::Status ServerFinishLoad(ServerLink& link, std::uint64_t count, const std::string& token) {
  const Operation operation(link);
  Result result;
  Base::Status committed = Run(link, result, Sql::CountAndCommit(count), {}, Work::Write);
  link.InTransaction = false;
  return SettleLoad(link, std::move(committed), token);
}

void ServerEndTransaction(ServerLink& link) {
  if (link.InTransaction) Abandon(link);
}

}  // namespace Storage::Server
