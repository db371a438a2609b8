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
Base::Status OneCounterRow(const Result& result) {
  const int rows = result.Rows();
  if (rows == 1) return Base::Done();
  return Base::Failure(
      Base::Cause::Damaged,
      "the server's base is damaged: orvellan_base holds " + std::to_string(rows) +
          " rows where it must hold exactly one (the schema version and the plane count)");
}

// The schema version the base records; a database without the base says so.
Base::Status ReadSchemaVersion(ServerLink& link, std::int64_t& version) {
  Result result;
  if (Base::Status read = Run(link, result, Sql::SchemaVersion, {}, Work::Read);
      Base::Failed(read)) {
    // The table missing: a database without the desk's base.
    if (read.Why == Base::Cause::NotFound)
      read.Detail = "the server holds no ticket desk base (orvellan-base init creates one): " +
                    read.Detail;
    return read;
  }
  if (Base::Status one = OneCounterRow(result); Base::Failed(one)) return one;
  version = IntegerAt(result.Handle, 0, 0);
  link.Schema = BytesAt(result.Handle, 0, 2);
  return Base::Done();
}

Base::Status VersionRefused(std::int64_t found, std::string_view hint) {
  return Base::Failure(Base::Cause::NotFound,
                 "the server's base has schema version " + std::to_string(found) +
                     "; this program knows version " + std::to_string(ServerSchemaVersion) +
                     std::string(hint));
}

Base::Status CheckSchema(ServerLink& link) {
  if (link.SchemaChecked) return Base::Done();
  std::int64_t version = 0;
  if (Base::Status begun = BeginOpen(link, Sql::BeginByName); Base::Failed(begun)) return begun;
  if (Base::Status read = ReadSchemaVersion(link, version); Base::Failed(read)) {
    ServerEndTransaction(link);
    return read;
  }
  if (Base::Status ended = Commit(link, Work::Read); Base::Failed(ended)) return ended;
  if (version < OldestServedSchemaVersion || version > ServerSchemaVersion)
    return VersionRefused(
        version, version == 1 ? " (orvellan-base grant ROLE URI brings it up to date)" : "");
  link.SchemaChecked = true;
  return Base::Done();
}

// The clerks' functions and role, the reporting views and their role: in the
// transaction that makes or brings up to date the tables. timedOut: a
// statement gave up its wait for a lock (see Sql::BeginGrant).
Base::Status MakeRolesAndViews(ServerLink& link, bool& timedOut) {
  timedOut = false;
  std::vector<std::string> statements = ReportingStatements();
  for (std::string& statement : ClerkStatements()) statements.push_back(std::move(statement));
  for (const std::string& statement : statements) {
    Result made;
    if (Base::Status failed = Run(link, made, {"", statement}, {}, Work::Write);
        Base::Failed(failed)) {
      timedOut = link.Retry.Last == Answer::Busy;
      return failed;
    }
  }
  return Base::Done();
}

// What grant waits for when desks, clerks or reports hold the tables.
constexpr std::string_view AwaitedTables = "the sessions using the base's tables";
constexpr std::int64_t GrantRetryMs = 500;

// One attempt of grant: its locks in the functions' order (the counter
// row's table, read first, then the planes, then the log), each wait for
// one given up after a moment (timedOut), so that a grant queued behind a
// long transaction never holds the desks' bookings queued behind it.
Base::Status GrantOnce(ServerLink& link, const std::string& role, bool& timedOut) {
  timedOut = false;
  if (Base::Status begun = BeginOpen(link, Sql::BeginGrant); Base::Failed(begun)) return begun;
  // Versions 1 and 2 are brought up to date here.
  std::int64_t found = 0;
  Base::Status read = ReadSchemaVersion(link, found);
  if (!Base::Failed(read) && (found < 1 || found > ServerSchemaVersion))
    read = VersionRefused(found, "");
  if (Base::Failed(read)) {
    ServerEndTransaction(link);
    return read;
  }
  if (Base::Status made = MakeRolesAndViews(link, timedOut); Base::Failed(made)) return made;
  if (found != ServerSchemaVersion) {
    const Sql::Statement upgrade = {"", "UPDATE orvellan_base SET schema_version = " +
                                            std::to_string(ServerSchemaVersion)};
    Result upgraded;
    if (Base::Status made = Run(link, upgraded, upgrade, {}, Work::Write); Base::Failed(made)) {
      timedOut = link.Retry.Last == Answer::Busy;
      return made;
    }
  }
  if (Base::Status granted = RunAlone(link, {"", GrantClerk(role)}, Work::Write);
      Base::Failed(granted))
    return granted;
  link.SchemaChecked = false;
  return Commit(link, Work::Write);
}

}  // namespace

// The count of the one counter row, read with where the planes end (see
// Sql::RecordCount): a count changed by hand to another would have desks
// and loads add planes where no reader looks, or never read some.
Base::Status TrueCount(const Result& result, std::uint64_t& count) {
  count = 0;
  if (Base::Status one = OneCounterRow(result); Base::Failed(one)) return one;
  const std::int64_t counted = IntegerAt(result.Handle, 0, 0);
  const std::int64_t end = IntegerAt(result.Handle, 0, 1);
  if (counted != end)
    return Base::Failure(Base::Cause::Damaged,
                   "the server's base is damaged: orvellan_base counts " + std::to_string(counted) +
                       " planes where they end at position " + std::to_string(end));
  count = static_cast<std::uint64_t>(counted);
  return Base::Done();
}

// Connected, the schema checked. The check is the connection's first
// statement: through a pooler whose server is away it is where the "not
// now" comes (a login retry, a closed server connection), so it is waited
// for as the connection is.
Base::Status Ready(ServerLink& link) {
  for (;;) {
    if (Base::Status opened = Open(link); Base::Failed(opened)) return opened;
    Base::Status checked = CheckSchema(link);
    if (!CanRetry(Classify(checked), Phase::Connecting)) return checked;
    Drop(link);
    if (!PauseBeforeRetry(link)) {
      if (Base::StopAsked(link.Stop))
        return Interrupted("the connection was cancelled by a signal");
      return checked;
    }
  }
}

Base::Status Begin(ServerLink& link, const Sql::Statement& begin) {
  if (Base::Status ready = Ready(link); Base::Failed(ready)) return ready;
  return BeginOpen(link, begin);
}

Base::Status ServerCreateSchema(ServerLink& link, bool& created) {
  const Operation operation(link);
  created = false;
  if (Base::Status opened = Open(link); Base::Failed(opened)) return opened;
  if (Base::Status begun = BeginOpen(link, Sql::BeginByName); Base::Failed(begun)) return begun;
  Result exists;
  if (Base::Status looked = Run(link, exists, Sql::SchemaExists, {}, Work::Read);
      Base::Failed(looked))
    return looked;
  if (exists.Rows() == 1 && BoolAt(exists.Handle, 0, 0)) {
    Abandon(link);
    return Base::Done();
  }
  for (const Sql::Statement& statement : Sql::SchemaStatements)
    if (Base::Status made = RunAlone(link, statement, Work::Write); Base::Failed(made)) return made;
  bool timedOut = false;
  if (Base::Status made = MakeRolesAndViews(link, timedOut); Base::Failed(made)) return made;
  Result first;
  if (Base::Status made =
          Run(link, first, Sql::FirstRow, {Number(ServerSchemaVersion)}, Work::Write);
      Base::Failed(made))
    return made;
  if (Base::Status committed = Commit(link, Work::Write); Base::Failed(committed)) return committed;
  created = true;
  return Base::Done();
}

// Tried again while the tables are held, with the wait on the notice, for
// as long as a desk waits for an attempt of its own.
Base::Status ServerGrantClerk(ServerLink& link, const std::string& role) {
  const Operation operation(link);
  for (;;) {
    if (Base::Status opened = Open(link); Base::Failed(opened)) return opened;
    bool timedOut = false;
    Base::Status granted = GrantOnce(link, role, timedOut);
    if (!CanRetry(timedOut ? Answer::Busy : Classify(granted), Phase::Granting)) return granted;
    if (!PauseBeforeRetry(link, AwaitedTables, GrantRetryMs, AttemptWaitMs(link))) {
      if (Base::StopAsked(link.Stop))
        return Interrupted("the wait for the base's tables was cancelled by a signal");
      granted.Detail = "the base's tables were held by other sessions for " +
                       std::to_string(AttemptWaitMs(link) / 1000) + " s: " + granted.Detail;
      return granted;
    }
  }
}

}  // namespace Storage::Server
