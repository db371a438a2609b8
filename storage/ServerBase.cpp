#include "storage/ServerBase.h"

#include <libpq-fe.h>

#include <poll.h>
#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "storage/PassengerEntry.h"
#include "os/SystemIo.h"
#include "storage/IoResult.h"
#include "os/ResultCodes.h"
#include "storage/StopDetail.h"

namespace Base {

namespace {

// The tables. One row of orvellan_base holds the schema version and the
// next free position: adding a plane updates that row, so adders queue on
// its lock and positions stay dense and in commit order. The number and the
// free seats are read straight from the record's bytes, so the bytes stay
// the one truth.
constexpr const char* SchemaStatements[] = {
    "CREATE TABLE orvellan_base ("
    " schema_version integer NOT NULL,"
    " next_position bigint NOT NULL)",
    "CREATE UNIQUE INDEX orvellan_base_one_row ON orvellan_base ((true))",
    "CREATE TABLE orvellan_plane ("
    " position bigint PRIMARY KEY,"
    " record bytea NOT NULL CHECK (length(record) = 35),"
    " request bytea UNIQUE,"
    " number integer GENERATED ALWAYS AS (get_byte(record, 0) + 256 * get_byte(record, 1)) STORED)",
    "CREATE INDEX orvellan_plane_number ON orvellan_plane (number, position)",
    "CREATE TABLE orvellan_booking ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " plane_number integer,"
    " booked_at timestamptz,"
    " entry bytea NOT NULL,"
    " request bytea UNIQUE)",
};

constexpr const char* FirstRow = "INSERT INTO orvellan_base VALUES ($1, 0)";
constexpr const char* SchemaExists = "SELECT to_regclass('orvellan_base') IS NOT NULL";
constexpr const char* SchemaVersion = "SELECT schema_version FROM orvellan_base";
constexpr const char* RecordCount = "SELECT next_position FROM orvellan_base";
constexpr const char* FindNumber =
    "SELECT position FROM orvellan_plane WHERE number = $1 ORDER BY position LIMIT 1";
constexpr const char* ReadAt = "SELECT record FROM orvellan_plane WHERE position = $1";
constexpr const char* ReadFrom =
    "SELECT record FROM orvellan_plane WHERE position >= $1 ORDER BY position LIMIT $2";
constexpr const char* Append =
    "WITH next AS (UPDATE orvellan_base SET next_position = next_position + 1"
    " RETURNING next_position - 1 AS position)"
    " INSERT INTO orvellan_plane (position, record, request) SELECT position, $1, $2 FROM next";
constexpr const char* Appended = "SELECT 1 FROM orvellan_plane WHERE request = $1";
// The seats are bytes 33 and 34, low byte first; only those two change. A
// second desk's update of the same plane waits for the first and then
// looks at the seats again, so the last seat is sold once.
constexpr const char* Book =
    "WITH sold AS (UPDATE orvellan_plane SET record ="
    " set_byte(set_byte(record, 33, (get_byte(record, 33) + 256 * get_byte(record, 34) - 1) % 256),"
    " 34, (get_byte(record, 33) + 256 * get_byte(record, 34) - 1) / 256)"
    " WHERE position = $1 AND (get_byte(record, 33) <> 0 OR get_byte(record, 34) <> 0)"
    " RETURNING number)"
    " INSERT INTO orvellan_booking (plane_number, booked_at, entry, request)"
    " SELECT number, now(), $2, $3 FROM sold";
constexpr const char* Booked = "SELECT 1 FROM orvellan_booking WHERE request = $1";
constexpr const char* LogFrom =
    "SELECT id, entry FROM orvellan_booking WHERE id > $1 ORDER BY id LIMIT $2";
constexpr const char* LockForLoad = "SELECT next_position FROM orvellan_base FOR UPDATE";
constexpr const char* AnyEntry = "SELECT EXISTS (SELECT 1 FROM orvellan_booking)";
// A piece of many records in one parameter, so a large base is loaded in
// few statements.
constexpr const char* LoadRecords =
    "INSERT INTO orvellan_plane (position, record)"
    " SELECT $1::bigint + i, substring($2::bytea FROM i * 35 + 1 FOR 35)"
    " FROM generate_series(0, length($2::bytea) / 35 - 1) AS i";
constexpr const char* SetCount = "UPDATE orvellan_base SET next_position = $1";
constexpr const char* LoadEntry =
    "INSERT INTO orvellan_booking (plane_number, entry) VALUES ($1, $2)";

constexpr std::uint32_t LoadPiece = 10000;  // records per statement
constexpr std::uint32_t DumpPiece = 10000;  // rows per statement

constexpr int TextFormat = 0;
constexpr int BinaryFormat = 1;

// What a failed statement costs when the server gives no better reason.
enum class Work { Read, Write };

struct Param {
  std::optional<std::string> Value;  // none: NULL
  bool Binary = false;
};

Param Bytes(std::string_view bytes) { return {std::string(bytes), true}; }
Param Bytes(const RecordBytes& bytes) {
  return Bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
Param Number(std::int64_t value) { return {std::to_string(value), false}; }

// The result of one statement, cleared when it goes out of scope.
struct Result {
  PGresult* Handle = nullptr;
  Result() = default;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() { PQclear(Handle); }
  void Reset(PGresult* handle) {
    PQclear(Handle);
    Handle = handle;
  }
};

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

void Fail(std::uint16_t code, std::string_view message) {
  Runtime::SetResult(code);
  Runtime::SetStopDetail(message);
}

// A connection that could not be made: refused credentials are access
// denied, a missing database is the base not found, anything else the
// server not ready.
std::uint16_t ConnectFailureCode(PGconn* connection) {
  const std::string_view message = PQerrorMessage(connection);
  if (PQconnectionNeedsPassword(connection) || Contains(message, "authentication failed") ||
      Contains(message, "pg_hba.conf") || Contains(message, "permission denied") ||
      Contains(message, "role \""))
    return Runtime::Code::AccessDenied;
  if (Contains(message, "database \"") && Contains(message, "does not exist"))
    return Runtime::Code::FileNotFound;
  return Runtime::Code::DriveNotReady;
}

std::uint16_t StatementFailureCode(PGconn* connection, const PGresult* result, Work work) {
  if (PQstatus(connection) == CONNECTION_BAD) return Runtime::Code::DriveNotReady;
  const char* field = result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const std::string_view state = field == nullptr ? std::string_view{} : field;
  if (state == "42P01" || state == "3D000") return Runtime::Code::FileNotFound;
  if (state == "42501" || state.starts_with("28")) return Runtime::Code::AccessDenied;
  if (state.starts_with("08") || state.starts_with("57P")) return Runtime::Code::DriveNotReady;
  return work == Work::Read ? Runtime::Code::DiskRead : Runtime::Code::DiskWrite;
}

// The server's primary message alone: the statement's text and a caret
// under it say nothing to a clerk.
std::string StatementMessage(PGconn* connection, const PGresult* result) {
  const char* message =
      result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  if (message == nullptr || *message == '\0') message = PQerrorMessage(connection);
  return message;
}

std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The server's notices would land on the desk's screen.
void IgnoreNotice(void*, const char*) {}

bool StopAsked(const ServerLink& link) { return link.Stop != nullptr && *link.Stop != 0; }

// Waits for the socket to be ready for events, or for the stop descriptor,
// or until the deadline (a steady-clock time in milliseconds; -1: none). A
// signal that asks for no stop (a window resized) also wakes the
// descriptor: it is read empty, so the wait goes on instead of spinning.
void WaitForServer(const ServerLink& link, short events = POLLIN, std::int64_t deadline = -1) {
  pollfd waits[2] = {{PQsocket(link.Connection), events, 0}, {link.StopDescriptor, POLLIN, 0}};
  const nfds_t count = link.StopDescriptor >= 0 ? 2 : 1;
  for (;;) {
    int timeout = -1;
    if (deadline >= 0) timeout = static_cast<int>(std::max<std::int64_t>(0, deadline - NowMs()));
    const int ready = poll(waits, count, timeout);
    if (StopAsked(link)) return;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || waits[0].revents != 0) return;
    char bytes[64];
    bool drained = false;
    while (SystemIo::ReadSome(link.StopDescriptor, bytes, sizeof bytes,
                              SystemIo::Channel::Terminal).Done > 0)
      drained = true;
    if (!drained) return;  // closed or failing: the caller looks again
  }
}

// How long a connection attempt may take by its connect_timeout, in
// milliseconds: the blocking connect gives each host that long (below 2
// seconds counts as 2), so the whole attempt gets that for every host
// named. -1 when there is no timeout.
std::int64_t ConnectTimeoutMs(PGconn* connection) {
  std::int64_t seconds = 0;
  std::int64_t hosts = 1;
  PQconninfoOption* options = PQconninfo(connection);
  for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view keyword = option->keyword;
    const std::string_view value = option->val;
    if (keyword == "connect_timeout") seconds = std::atoll(option->val);
    if (keyword == "host" || keyword == "hostaddr")
      hosts = std::max<std::int64_t>(hosts, 1 + std::count(value.begin(), value.end(), ','));
  }
  PQconninfoFree(options);
  if (seconds <= 0) return -1;
  return std::max<std::int64_t>(seconds, 2) * 1000 * hosts;
}

void Drop(ServerLink& link) {
  PQfinish(link.Connection);
  link.Connection = nullptr;
  link.SchemaChecked = false;
}

// Connects, or connects again with the same settings, waiting as a
// statement does: a server that takes the connection and never answers
// would otherwise hold the program until the system gives up, deaf to the
// break. A stop asked meanwhile drops the attempt with Interrupted set.
// Looking up a host name still waits on the system's resolver. When the
// connect_timeout's time runs out the attempt fails: a host that hangs uses
// up the time of the hosts after it, which the blocking connect would have
// gone on to.
bool Connect(ServerLink& link) {
  link.Interrupted = false;
  const bool again = link.Connection != nullptr;
  if (again) {
    if (PQresetStart(link.Connection) == 0) {
      Fail(ConnectFailureCode(link.Connection), PQerrorMessage(link.Connection));
      return false;
    }
  } else {
    link.Connection = PQconnectStart(link.Uri.c_str());
    if (link.Connection == nullptr) {
      Fail(Runtime::Code::DriveNotReady, "out of memory for the server connection");
      return false;
    }
  }
  PGconn* connection = link.Connection;
  const std::int64_t timeout = ConnectTimeoutMs(connection);
  const std::int64_t deadline = timeout < 0 ? -1 : NowMs() + timeout;
  PostgresPollingStatusType state =
      PQstatus(connection) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    if (StopAsked(link)) {
      link.Interrupted = true;
      Drop(link);
      Fail(Runtime::Code::DriveNotReady, "the connection was cancelled by a signal");
      return false;
    }
    if (PQsocket(connection) >= 0)
      WaitForServer(link, state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
    if (StopAsked(link)) continue;
    if (deadline >= 0 && NowMs() >= deadline) {
      Drop(link);
      Fail(Runtime::Code::DriveNotReady, "timeout expired while connecting to the server");
      return false;
    }
    state = again ? PQresetPoll(connection) : PQconnectPoll(connection);
  }
  if (state == PGRES_POLLING_FAILED) {
    Fail(ConnectFailureCode(connection), PQerrorMessage(connection));
    return false;
  }
  PQsetNoticeProcessor(connection, IgnoreNotice, nullptr);
  return true;
}

bool Open(ServerLink& link) {
  if (link.Connection != nullptr) {
    // A server that went away while the desk waited has closed the
    // socket; reading what is there notices it without a round trip.
    PQconsumeInput(link.Connection);
    if (PQstatus(link.Connection) == CONNECTION_OK) return true;
  }
  return Connect(link);
}

// Rolls back what a failed transaction began; the failure already pending
// is the one reported.
void Abandon(ServerLink& link) {
  if (link.Connection == nullptr || PQstatus(link.Connection) != CONNECTION_OK) return;
  Result result;
  result.Reset(PQexec(link.Connection, "ROLLBACK"));
}

// PQexecParams, but waiting so that a stop asked for meanwhile is seen: the
// statement is then cancelled on the server, the connection closed (any
// transaction it was in is rolled back), and nullptr comes back with
// Interrupted set.
PGresult* Execute(ServerLink& link, const char* sql, int count, const char* const* values,
                  const int* lengths, const int* formats) {
  PGconn* connection = link.Connection;
  link.Interrupted = false;
  if (PQsendQueryParams(connection, sql, count, nullptr, values, lengths, formats, BinaryFormat) == 0)
    return nullptr;
  while (PQflush(connection) == 1) WaitForServer(link);
  for (;;) {
    if (PQconsumeInput(connection) == 0) break;  // the connection is lost: PQgetResult says so
    if (PQisBusy(connection) == 0) break;
    if (StopAsked(link)) {
      if (PGcancel* cancel = PQgetCancel(connection); cancel != nullptr) {
        char message[256];
        PQcancel(cancel, message, sizeof message);
        PQfreeCancel(cancel);
      }
      // Nothing more is read: a server that does not answer would keep the
      // program here. The connection goes; the server rolls back its work.
      link.Interrupted = true;
      Drop(link);
      return nullptr;
    }
    WaitForServer(link);
  }
  // The last result counts, as with PQexecParams; an error before it wins.
  PGresult* kept = nullptr;
  while (PGresult* next = PQgetResult(connection)) {
    const ExecStatusType status = PQresultStatus(next);
    const bool keptFailed = kept != nullptr && PQresultStatus(kept) == PGRES_FATAL_ERROR;
    if (keptFailed && status != PGRES_FATAL_ERROR) {
      PQclear(next);
      continue;
    }
    PQclear(kept);
    kept = next;
  }
  return kept;
}

// One statement with its parameters, binary results. A read that finds the
// connection lost connects again and is tried once more; a write is not,
// since it may have been done.
bool Run(ServerLink& link, Result& result, const char* sql, const std::vector<Param>& params,
         Work work, bool inTransaction = false) {
  if (!inTransaction && !Open(link)) return false;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const Param& param : params) {
    values.push_back(param.Value ? param.Value->data() : nullptr);
    lengths.push_back(param.Value ? static_cast<int>(param.Value->size()) : 0);
    formats.push_back(param.Binary ? BinaryFormat : TextFormat);
  }
  for (int attempt = 0;; ++attempt) {
    result.Reset(Execute(link, sql, static_cast<int>(params.size()), values.data(), lengths.data(),
                         formats.data()));
    if (link.Interrupted) {
      Fail(work == Work::Read ? Runtime::Code::DiskRead : Runtime::Code::DiskWrite,
           "the statement was cancelled by a signal");
      return false;
    }
    const ExecStatusType status = PQresultStatus(result.Handle);
    if (result.Handle != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK))
      return true;
    if (attempt == 0 && work == Work::Read && !inTransaction &&
        PQstatus(link.Connection) == CONNECTION_BAD) {
      if (Connect(link)) continue;
      return false;
    }
    Fail(StatementFailureCode(link.Connection, result.Handle, work),
         StatementMessage(link.Connection, result.Handle));
    if (inTransaction) Abandon(link);
    return false;
  }
}

// A token for one write, stored with it, so that after a connection lost on
// the way the write can be looked for: random, so no two desks share one.
Param NewRequest() {
  std::string token(16, '\0');
  std::size_t got = 0;
  while (got < token.size()) {
    const ssize_t more = getrandom(token.data() + got, token.size() - got, 0);
    if (more < 0 && errno == EINTR) continue;
    if (more <= 0) break;
    got += static_cast<std::size_t>(more);
  }
  if (got < token.size()) return {std::nullopt, true};  // no token: never looked for
  return Bytes(token);
}

// A write whose connection was lost on the way (a server restarted, a
// standby promoted) may or may not have been committed. Connected again,
// the token says which; a write not done goes once more, so it is done
// exactly once. already: it had been done.
bool RunOnce(ServerLink& link, Result& result, const char* sql, const std::vector<Param>& params,
             const char* done, const Param& request, bool& already) {
  already = false;
  if (Run(link, result, sql, params, Work::Write)) return true;
  if (link.Interrupted || link.Connection == nullptr || !request.Value ||
      PQstatus(link.Connection) != CONNECTION_BAD)
    return false;
  const std::uint16_t code = Runtime::IoResult();
  const std::string detail = Runtime::TakeStopDetail();
  // Not connected again: the write's own failure is the one reported.
  if (!Connect(link)) {
    if (!link.Interrupted) Fail(code, detail);
    return false;
  }
  Result found;
  if (!Run(link, found, done, {request}, Work::Read)) return false;
  if (PQntuples(found.Handle) == 1) {
    already = true;
    return true;
  }
  return Run(link, result, sql, params, Work::Write);
}

bool RunAlone(ServerLink& link, const char* sql, Work work) {
  Result result;
  return Run(link, result, sql, {}, work, true);
}

std::uint64_t BigEndian(const char* bytes, int length) {
  std::uint64_t value = 0;
  for (int i = 0; i < length; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

// A binary integer field of any width.
std::int64_t IntegerAt(const PGresult* result, int row, int column) {
  const int length = PQgetlength(result, row, column);
  const std::uint64_t value = BigEndian(PQgetvalue(result, row, column), length);
  if (length == 8) return static_cast<std::int64_t>(value);
  if (length == 4) return static_cast<std::int32_t>(value);
  return static_cast<std::int16_t>(value);
}

bool BoolAt(const PGresult* result, int row, int column) {
  return PQgetlength(result, row, column) == 1 && PQgetvalue(result, row, column)[0] != 0;
}

std::string_view BytesAt(const PGresult* result, int row, int column) {
  return {PQgetvalue(result, row, column),
          static_cast<std::size_t>(PQgetlength(result, row, column))};
}

bool OneRow(const Result& result, std::string_view what) {
  if (PQntuples(result.Handle) == 1) return true;
  Fail(Runtime::Code::DiskRead, std::string(what) + ": not found on the server");
  return false;
}

bool RecordFrom(std::string_view bytes, RecordBytes& record) {
  if (bytes.size() != RecordSize) {
    Fail(Runtime::Code::DiskRead, "a record on the server is not 35 bytes long");
    return false;
  }
  std::memcpy(record.data(), bytes.data(), RecordSize);
  return true;
}

bool CheckSchema(ServerLink& link) {
  if (link.SchemaChecked) return true;
  Result result;
  if (!Run(link, result, SchemaVersion, {}, Work::Read)) {
    // The table missing: a database without the desk's base.
    const std::uint16_t code = Runtime::IoResult();
    Runtime::SetResult(code);
    if (code == Runtime::Code::FileNotFound)
      Runtime::SetStopDetail("the server holds no ticket desk base (orvellan-base init creates one): " +
                             Runtime::TakeStopDetail());
    return false;
  }
  if (!OneRow(result, "the base's schema version")) return false;
  const std::int64_t version = IntegerAt(result.Handle, 0, 0);
  if (version != ServerSchemaVersion) {
    Fail(Runtime::Code::FileNotFound, "the server's base has schema version " +
                                          std::to_string(version) + "; this program knows version " +
                                          std::to_string(ServerSchemaVersion));
    return false;
  }
  link.SchemaChecked = true;
  return true;
}

bool Ready(ServerLink& link) { return Open(link) && CheckSchema(link); }

// Reads the log rows after the id given, appending their bytes.
template <typename Take>
bool ReadLog(ServerLink& link, bool inTransaction, Take take) {
  std::int64_t after = 0;
  for (;;) {
    Result result;
    if (!Run(link, result, LogFrom, {Number(after), Number(DumpPiece)}, Work::Read, inTransaction))
      return false;
    const int rows = PQntuples(result.Handle);
    for (int row = 0; row < rows; ++row) take(BytesAt(result.Handle, row, 1));
    if (rows < static_cast<int>(DumpPiece)) return true;
    after = IntegerAt(result.Handle, rows - 1, 0);
  }
}

bool ReadAllRecords(ServerLink& link, std::vector<RecordBytes>& records, bool inTransaction) {
  for (;;) {
    Result result;
    if (!Run(link, result, ReadFrom,
             {Number(static_cast<std::int64_t>(records.size())), Number(DumpPiece)}, Work::Read,
             inTransaction))
      return false;
    const int rows = PQntuples(result.Handle);
    for (int row = 0; row < rows; ++row) {
      RecordBytes record{};
      if (!RecordFrom(BytesAt(result.Handle, row, 0), record)) {
        if (inTransaction) Abandon(link);
        return false;
      }
      records.push_back(record);
    }
    if (rows < static_cast<int>(DumpPiece)) return true;
  }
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
  if (!rest.starts_with(PlaneNumberLabel)) return std::nullopt;
  rest.remove_prefix(PlaneNumberLabel.size());
  const std::size_t end = rest.find("\r\n");
  const std::string_view digits = rest.substr(0, end);
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::string(digits);
}

}  // namespace

bool ServerSupported() { return true; }

void ConnectServer(ServerLink& link) { Ready(link); }

void DisconnectServer(ServerLink& link) {
  if (link.Connection != nullptr) PQfinish(link.Connection);
  link.Connection = nullptr;
  link.SchemaChecked = false;
}

std::uint64_t ServerRecordCount(ServerLink& link) {
  Result result;
  if (!Ready(link) || !Run(link, result, RecordCount, {}, Work::Read) ||
      !OneRow(result, "the base's record count"))
    return 0;
  return static_cast<std::uint64_t>(IntegerAt(result.Handle, 0, 0));
}

std::int64_t ServerFindPlane(ServerLink& link, std::uint16_t number) {
  Result result;
  if (!Ready(link) || !Run(link, result, FindNumber, {Number(number)}, Work::Read)) return -1;
  if (PQntuples(result.Handle) == 0) return -1;
  return IntegerAt(result.Handle, 0, 0);
}

RecordBytes ServerReadRecord(ServerLink& link, std::int64_t position) {
  RecordBytes record{};
  Result result;
  if (!Ready(link) || !Run(link, result, ReadAt, {Number(position)}, Work::Read)) return record;
  // Positions are dense; a missing one means the base was changed by hand.
  if (!OneRow(result, "record " + std::to_string(position))) return record;
  RecordFrom(BytesAt(result.Handle, 0, 0), record);
  return record;
}

std::vector<RecordBytes> ServerReadRecords(ServerLink& link, std::int64_t from,
                                           std::uint32_t count) {
  std::vector<RecordBytes> records;
  Result result;
  if (!Ready(link) || !Run(link, result, ReadFrom, {Number(from), Number(count)}, Work::Read))
    return records;
  const int rows = PQntuples(result.Handle);
  records.resize(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row)
    if (!RecordFrom(BytesAt(result.Handle, row, 0), records[static_cast<std::size_t>(row)]))
      return {};
  return records;
}

void ServerAppendRecord(ServerLink& link, const RecordBytes& bytes) {
  Result result;
  bool already = false;
  const Param request = NewRequest();
  if (Ready(link)) RunOnce(link, result, Append, {Bytes(bytes), request}, Appended, request, already);
}

BookingOutcome ServerBook(ServerLink& link, std::int64_t position, std::string_view entry) {
  Result result;
  bool already = false;
  const Param request = NewRequest();
  if (!Ready(link) ||
      !RunOnce(link, result, Book, {Number(position), Bytes(entry), request}, Booked, request, already))
    return BookingOutcome::Failed;
  if (already) return BookingOutcome::Booked;
  return std::strcmp(PQcmdTuples(result.Handle), "1") == 0 ? BookingOutcome::Booked
                                                           : BookingOutcome::NoSeatLeft;
}

std::vector<std::string> ServerLogEntries(ServerLink& link) {
  std::vector<std::string> entries;
  if (!Ready(link)) return entries;
  ReadLog(link, false, [&](std::string_view entry) { entries.emplace_back(entry); });
  return entries;
}

bool ServerCreateSchema(ServerLink& link) {
  if (!Open(link)) return false;
  if (!RunAlone(link, "BEGIN", Work::Write)) return false;
  Result exists;
  if (!Run(link, exists, SchemaExists, {}, Work::Read, true)) return false;
  if (PQntuples(exists.Handle) == 1 && BoolAt(exists.Handle, 0, 0)) {
    Abandon(link);
    return false;
  }
  for (const char* statement : SchemaStatements)
    if (!RunAlone(link, statement, Work::Write)) return false;
  Result first;
  if (!Run(link, first, FirstRow, {Number(ServerSchemaVersion)}, Work::Write, true)) return false;
  return RunAlone(link, "COMMIT", Work::Write);
}

namespace {

// Inside a transaction that holds the counter row's lock.
bool LoadRecordsAt(ServerLink& link, std::uint64_t first, std::string_view records) {
  const std::uint64_t count = records.size() / RecordSize;
  for (std::uint64_t done = 0; done < count; done += LoadPiece) {
    const std::uint64_t piece = std::min<std::uint64_t>(LoadPiece, count - done);
    Result loaded;
    if (!Run(link, loaded, LoadRecords,
             {Number(static_cast<std::int64_t>(first + done)),
              Bytes(records.substr(done * RecordSize, piece * RecordSize))},
             Work::Write, true))
      return false;
  }
  Result counted;
  return Run(link, counted, SetCount, {Number(static_cast<std::int64_t>(first + count))},
             Work::Write, true);
}

// Begins a transaction and locks the counter row, so no desk adds meanwhile;
// the count, or -1 on a failure.
std::int64_t BeginWithCounter(ServerLink& link) {
  if (!Ready(link) || !RunAlone(link, "BEGIN", Work::Write)) return -1;
  Result count;
  if (!Run(link, count, LockForLoad, {}, Work::Read, true)) return -1;
  if (!OneRow(count, "the base's counter")) {
    Abandon(link);
    return -1;
  }
  return IntegerAt(count.Handle, 0, 0);
}

}  // namespace

bool ServerLoad(ServerLink& link, std::string_view records, std::string_view log) {
  const std::int64_t before = BeginWithCounter(link);
  if (before < 0) return false;
  Result any;
  if (!Run(link, any, AnyEntry, {}, Work::Read, true)) return false;
  if (before != 0 || BoolAt(any.Handle, 0, 0)) {
    Abandon(link);
    return false;
  }
  if (!LoadRecordsAt(link, 0, records)) return false;
  for (const std::string_view entry : SplitLogEntries(log)) {
    Result stored;
    if (!Run(link, stored, LoadEntry, {Param{EntryPlaneNumber(entry), false}, Bytes(entry)},
             Work::Write, true))
      return false;
  }
  return RunAlone(link, "COMMIT", Work::Write);
}

std::uint64_t ServerAppendRecords(ServerLink& link, std::string_view records) {
  const std::int64_t before = BeginWithCounter(link);
  if (before < 0) return 0;
  if (!LoadRecordsAt(link, static_cast<std::uint64_t>(before), records)) return 0;
  RunAlone(link, "COMMIT", Work::Write);
  return static_cast<std::uint64_t>(before);
}

void ServerDump(ServerLink& link, std::vector<RecordBytes>& records, std::string& log) {
  records.clear();
  log.clear();
  if (!Ready(link)) return;
  // One snapshot for the planes and the log, so they belong together.
  if (!RunAlone(link, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", Work::Read)) return;
  if (!ReadAllRecords(link, records, true)) return;
  if (!ReadLog(link, true, [&](std::string_view entry) { log.append(entry); })) return;
  RunAlone(link, "COMMIT", Work::Read);
}

}  // namespace Base
