#pragma once
// The base held on a database server: the planes in the order they were
// added, each record's 35 bytes kept exactly, and the passenger log as one
// row per entry holding the entry's bytes as the desk writes them to the log
// file. Every operation returns a Status with the server's message as its
// detail; nothing here ends the process.
//
// Codes: the server unreachable or the connection lost 152 (drive not
// ready); authentication or permission refused 5; no base on the server, or
// one of another schema version, 2; any other failed read 100, failed write
// 101.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/HomeTypes.h"
#include "storage/server/ServerRetry.h"

struct pg_conn;

namespace Storage::Server {

// 2: the clerks' functions and role, the reporting views, who made each row.
// 3: the functions check what they store and bound the sessions that call
// them. A base of version 2 is still used as it is; grant brings 1 and 2 up
// to date.
constexpr int ServerSchemaVersion = 3;
constexpr int OldestServedSchemaVersion = 2;

// The environment variable that bounds the wait for an unreachable server,
// in seconds (0: fail at once).
constexpr const char* ServerWaitVariable = "ORVELLAN_SERVER_WAIT";
constexpr std::int64_t DefaultServerWaitSeconds = 60;

// One connection, made at the first operation and made again at the next
// operation after it was lost.
struct ServerLink {
  std::string Uri;
  // A stop asked for (the break, SIGTERM, a hang-up) drops a connection
  // being made and a statement that waits: the operation fails with
  // Interrupted, so the program acts on the signal even while the server
  // does not answer.
  Storage::StopSignal Stop = {};
  pg_conn* Connection = nullptr;
  bool SchemaChecked = false;
  std::string Schema = {};  // the schema holding the base, quoted, as the check found it
  // Inside a snapshot or a load nothing is retried on a new connection: the
  // transaction went with the old one.
  bool InTransaction = false;
  // How long an unreachable server is waited for; -1: ORVELLAN_SERVER_WAIT.
  std::int64_t WaitMs = -1;
  // The retry's state of the operation under way: its phase, the class of
  // the last answer, its wait and notice, why the connection went, a
  // warning with the answer (see ServerRetry.h).
  RetryState Retry = {};
  // Named statements prepared on this connection (see ServerStatements).
  std::uint32_t Prepared = 0;
  std::uint64_t Names = 0;  // drawn at random for the names of those prepared
  bool Unnamed = false;  // the connection keeps no prepared statements (a pooler)
};

// False in a build without the server client library.
bool ServerSupported();

// Connects when not connected and checks the schema version.
Storage::Status ConnectServer(ServerLink& link);
void DisconnectServer(ServerLink& link);

// The URI as messages show it: every password in it masked.
std::string ShownServerName(std::string_view uri);
// A message about the base named so (the library's, which may quote pieces
// of a name it could not read), every password of the name masked in it.
std::string MaskedServerText(std::string_view uri, std::string_view text);

Storage::Status ServerCount(ServerLink& link, std::uint64_t& count);
// The first plane with this number, its position and record in one round
// trip through the number's index.
Storage::Status ServerFind(ServerLink& link, std::uint16_t number, Storage::FoundPlane& found);
// Up to max records from the position on, in order; positions must follow
// one another, and a gap ends the read with a failure rather than a loop.
Storage::Status ServerRead(ServerLink& link, std::uint64_t from, std::size_t max,
                  std::vector<Storage::RecordBytes>& records);
// One transaction: the record at the next position.
Storage::Status ServerAppend(ServerLink& link, const Storage::RecordBytes& record);
// One transaction: the plane's free seats lowered by one where still above
// 0, and the log entry stored, together or not at all.
Storage::Status ServerBook(ServerLink& link, std::int64_t position, std::string_view entry,
                  Storage::Booking& booking);
// Creates the tables; created false when they exist.
Storage::Status ServerCreateSchema(ServerLink& link, bool& created);
// The clerks' role given to role, the functions, roles and views made or
// made again, and a base of schema version 1 brought to this version.
Storage::Status ServerGrantClerk(ServerLink& link, const std::string& role);

// A read-only transaction that sees one moment, for ServerRead and
// ServerReadLog until ServerEndTransaction.
Storage::Status ServerBeginSnapshot(ServerLink& link);
// Log entries after the cursor's row id, their bytes one after another; an
// empty piece is the end.
Storage::Status ServerReadLog(ServerLink& link, Storage::LogCursor& cursor, std::string& piece);

// A load: one transaction holding the counter row, so no desk adds
// meanwhile. IntoEmpty refuses (report.NotEmpty, the transaction ended) a
// base with planes or log entries.
Storage::Status ServerBeginLoad(ServerLink& link, Storage::LoadKind kind, Storage::LoadReport& report);
// Whole records at positions first on; the first record of a load carries
// the load's token, so a load whose commit lost its reply can be looked for.
Storage::Status ServerLoadRecords(ServerLink& link, std::uint64_t first, std::string_view records,
                         const std::string& token);
// One log entry; the token as above, for a load with no records.
Storage::Status ServerLoadEntry(ServerLink& link, std::string_view entry, const std::string& token);
// The count set and the transaction committed. A reply lost on the way: the
// load is looked for by its token once the session it went out on has ended.
Storage::Status ServerFinishLoad(ServerLink& link, std::uint64_t count, const std::string& token);
// Rolls back (or, for a snapshot, ends) the transaction under way.
void ServerEndTransaction(ServerLink& link);

// A random token for one write.
std::string NewRequestToken();

// The log's bytes cut after every seventh line end; a rest that is not a
// whole entry is the last piece. Joined, the pieces are the bytes again.
std::vector<std::string_view> SplitLogEntries(std::string_view log);

}  // namespace Storage::Server
