#include "storage/server/ServerSchema.h"

#include "storage/server/ServerClerk.h"
#include "storage/server/ServerConnect.h"
#include "storage/server/ServerReporting.h"
#include "storage/server/ServerRunner.h"
#include "storage/server/ServerWait.h"

namespace Storage::Server {

namespace {

// The base's one counter row; a base changed by hand may hold none or
// several, and the message says which.
Storage::Status OneCounterRow(const Result& result) {
  const int rows = result.Rows();
  if (rows == 1) return Storage::Done();
  return Storage::Failure(
      Storage::Cause::Damaged,
      "the server's base is damaged: orvellan_base holds " + std::to_string(rows) +
          " rows where it must hold exactly one (the schema version and the plane count)");
}

// The schema version the base records; a database without the base says so.
Storage::Status ReadSchemaVersion(ServerLink& link, std::int64_t& version) {
  Result result;
  if (Storage::Status read = Run(link, result, Sql::SchemaVersion, {}, Work::Read);
      Storage::Failed(read)) {
    // The table missing: a database without the desk's base.
    if (read.Why == Storage::Cause::NotFound)
      read.Detail = "the server holds no ticket desk base (orvellan-base init creates one): " +
                    read.Detail;
    return read;
  }
  if (Storage::Status one = OneCounterRow(result); Storage::Failed(one)) return one;
  version = IntegerAt(result.Handle, 0, 0);
  link.Schema = BytesAt(result.Handle, 0, 2);
  return Storage::Done();
}

Storage::Status VersionRefused(std::int64_t found, std::string_view hint) {
  return Storage::Failure(Storage::Cause::NotFound,
                 "the server's base has schema version " + std::to_string(found) +
                     "; this program knows version " + std::to_string(ServerSchemaVersion) +
                     std::string(hint));
}

Storage::Status CheckSchema(ServerLink& link) {
  if (link.SchemaChecked) return Storage::Done();
  std::int64_t version = 0;
  if (Storage::Status begun = BeginOpen(link, Sql::BeginByName); Storage::Failed(begun)) return begun;
  if (Storage::Status read = ReadSchemaVersion(link, version); Storage::Failed(read)) {
    ServerEndTransaction(link);
    return read;
  }
  if (Storage::Status ended = Commit(link, Work::Read); Storage::Failed(ended)) return ended;
  if (version < OldestServedSchemaVersion || version > ServerSchemaVersion)
    return VersionRefused(
        version, version == 1 ? " (orvellan-base grant ROLE URI brings it up to date)" : "");
  link.SchemaChecked = true;
  return Storage::Done();
}

// The clerks' functions and role, the reporting views and their role: in the
// transaction that makes or brings up to date the tables. timedOut: a
// statement gave up its wait for a lock (see Sql::BeginGrant).
Storage::Status MakeRolesAndViews(ServerLink& link, bool& timedOut) {
  timedOut = false;
  std::vector<std::string> statements = ReportingStatements();
  for (std::string& statement : ClerkStatements()) statements.push_back(std::move(statement));
  for (const std::string& statement : statements) {
    Result made;
    if (Storage::Status failed = Run(link, made, {"", statement}, {}, Work::Write);
        Storage::Failed(failed)) {
      timedOut = link.Retry.Last == Answer::Busy;
      return failed;
    }
  }
  return Storage::Done();
}

// What grant waits for when desks, clerks or reports hold the tables.
constexpr std::string_view AwaitedTables = "the sessions using the base's tables";
constexpr std::int64_t GrantRetryMs = 500;

// One attempt of grant: its locks in the functions' order (the counter
// row's table, read first, then the planes, then the log), each wait for
// one given up after a moment (timedOut), so that a grant queued behind a
// long transaction never holds the desks' bookings queued behind it.
Storage::Status GrantOnce(ServerLink& link, const std::string& role, bool& timedOut) {
  timedOut = false;
  if (Storage::Status begun = BeginOpen(link, Sql::BeginGrant); Storage::Failed(begun)) return begun;
  // Versions 1 and 2 are brought up to date here.
  std::int64_t found = 0;
  Storage::Status read = ReadSchemaVersion(link, found);
  if (!Storage::Failed(read) && (found < 1 || found > ServerSchemaVersion))
    read = VersionRefused(found, "");
  if (Storage::Failed(read)) {
    ServerEndTransaction(link);
    return read;
  }
  if (Storage::Status made = MakeRolesAndViews(link, timedOut); Storage::Failed(made)) return made;
  if (found != ServerSchemaVersion) {
    const Sql::Statement upgrade = {"", "UPDATE orvellan_base SET schema_version = " +
                                            std::to_string(ServerSchemaVersion)};
    Result upgraded;
    if (Storage::Status made = Run(link, upgraded, upgrade, {}, Work::Write); Storage::Failed(made)) {
      timedOut = link.Retry.Last == Answer::Busy;
      return made;
    }
  }
  if (Storage::Status granted = RunAlone(link, {"", GrantClerk(role)}, Work::Write);
      Storage::Failed(granted))
    return granted;
  link.SchemaChecked = false;
  return Commit(link, Work::Write);
}

}  // namespace

// The count of the one counter row, read with where the planes end (see
// Sql::RecordCount): a count changed by hand to another would have desks
// and loads add planes where no reader looks, or never read some.
Storage::Status TrueCount(const Result& result, std::uint64_t& count) {
  count = 0;
  if (Storage::Status one = OneCounterRow(result); Storage::Failed(one)) return one;
  const std::int64_t counted = IntegerAt(result.Handle, 0, 0);
  const std::int64_t end = IntegerAt(result.Handle, 0, 1);
  if (counted != end)
    return Storage::Failure(Storage::Cause::Damaged,
                   "the server's base is damaged: orvellan_base counts " + std::to_string(counted) +
                       " planes where they end at position " + std::to_string(end));
  count = static_cast<std::uint64_t>(counted);
  return Storage::Done();
}

// Connected, the schema checked. The check is the connection's first
// statement: through a pooler whose server is away it is where the "not
// now" comes (a login retry, a closed server connection), so it is waited
// for as the connection is.
Storage::Status Ready(ServerLink& link) {
  for (;;) {
    if (Storage::Status opened = Open(link); Storage::Failed(opened)) return opened;
    Storage::Status checked = CheckSchema(link);
    if (!CanRetry(Classify(checked), Phase::Connecting)) return checked;
    Drop(link);
    if (!PauseBeforeRetry(link)) {
      if (Storage::StopAsked(link.Stop))
        return Interrupted("the connection was cancelled by a signal");
      return checked;
    }
  }
}

Storage::Status Begin(ServerLink& link, const Sql::Statement& begin) {
  if (Storage::Status ready = Ready(link); Storage::Failed(ready)) return ready;
  return BeginOpen(link, begin);
}

Storage::Status ServerCreateSchema(ServerLink& link, bool& created) {
  const Operation operation(link);
  created = false;
  if (Storage::Status opened = Open(link); Storage::Failed(opened)) return opened;
  if (Storage::Status begun = BeginOpen(link, Sql::BeginByName); Storage::Failed(begun)) return begun;
  Result exists;
  if (Storage::Status looked = Run(link, exists, Sql::SchemaExists, {}, Work::Read);
      Storage::Failed(looked))
    return looked;
  if (exists.Rows() == 1 && BoolAt(exists.Handle, 0, 0)) {
    Abandon(link);
    return Storage::Done();
  }
  for (const Sql::Statement& statement : Sql::SchemaStatements)
    if (Storage::Status made = RunAlone(link, statement, Work::Write); Storage::Failed(made)) return made;
  bool timedOut = false;
  if (Storage::Status made = MakeRolesAndViews(link, timedOut); Storage::Failed(made)) return made;
  Result first;
  if (Storage::Status made =
          Run(link, first, Sql::FirstRow, {Number(ServerSchemaVersion)}, Work::Write);
      Storage::Failed(made))
    return made;
  if (Storage::Status committed = Commit(link, Work::Write); Storage::Failed(committed)) return committed;
  created = true;
  return Storage::Done();
}

// Tried again while the tables are held, with the wait on the notice, for
// as long as a desk waits for an attempt of its own.
Storage::Status ServerGrantClerk(ServerLink& link, const std::string& role) {
  const Operation operation(link);
  for (;;) {
    if (Storage::Status opened = Open(link); Storage::Failed(opened)) return opened;
    bool timedOut = false;
    Storage::Status granted = GrantOnce(link, role, timedOut);
    if (!CanRetry(timedOut ? Answer::Busy : Classify(granted), Phase::Granting)) return granted;
    if (!PauseBeforeRetry(link, AwaitedTables, GrantRetryMs, AttemptWaitMs(link))) {
      if (Storage::StopAsked(link.Stop))
        return Interrupted("the wait for the base's tables was cancelled by a signal");
      granted.Detail = "the base's tables were held by other sessions for " +
                       std::to_string(AttemptWaitMs(link) / 1000) + " s: " + granted.Detail;
      return granted;
    }
  }
}

}  // namespace Storage::Server
