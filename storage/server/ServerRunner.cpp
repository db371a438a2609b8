#include "storage/server/ServerRunner.h"

#include <poll.h>

#include <cstdio>

#include "storage/server/ServerConnect.h"
#include "storage/server/ServerWait.h"

namespace Storage::Server {

namespace {

// A failure that came before any statement was sent (connecting), as the
// last answer.
Storage::Status Heard(ServerLink& link, Storage::Status status) {
  link.Retry.Last = Classify(status);
  return status;
}

// The last result counts, as with PQexecParams; an error before it wins.
PGresult* LastResult(PGconn* connection) {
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

// What was sent, awaited, so that a stop asked for meanwhile is seen: the
// connection is then closed at once and nullptr comes back with
// interrupted. No cancel request is sent: libpq's waits for the server's
// answer, and a frozen server would hold the program in it. The server ends
// the statement once it sees the connection gone (each session checks for
// that every second, see SchemaVersion).
//
// Silence is a fault too: a server that gives no answer for a second is
// said on the notice, and one that gives none within SilenceLimitMs is
// given up (the connection dropped, link.Silent set, nullptr back), so the
// operation goes on as after a lost connection: a read again, a write
// looked for by its token. A frozen host keeps its connections open and
// its kernel acknowledges what is sent, so nothing below the program
// would ever notice it.
constexpr std::int64_t SilenceLimitMs = 10000;

PGresult* Await(ServerLink& link, bool& interrupted) {
  PGconn* connection = link.Connection;
  const std::int64_t sent = NowMs();
  const std::int64_t limit = sent + SilenceLimitMs;
  // The wait told counts from the operation's first "not now", if any.
  auto silence = [&](short events) {
    const std::int64_t since = link.Retry.WaitStart >= 0 ? link.Retry.WaitStart : sent;
    const std::int64_t waited = NowMs() - since;
    WaitForServer(link, events,
                  std::min(limit, since + (waited / NoticeEveryMs + 1) * NoticeEveryMs));
    TellWait(link, Changing(link.Retry) ? AwaitedDesk : AwaitedServer, since);
    return NowMs() >= limit;
  };
  auto giveUp = [&](bool stopped) -> PGresult* {
    interrupted = stopped;
    if (!stopped)
      link.Retry.Lost = "no answer from the server in " + std::to_string(SilenceLimitMs / 1000) +
                  " s; the connection was given up";
    Drop(link);
    return nullptr;
  };
  for (;;) {
    const int flushed = PQflush(connection);
    if (flushed != 1) break;
    if (Storage::StopAsked(link.Stop)) return giveUp(true);
    if (silence(POLLIN | POLLOUT)) return giveUp(false);
  }
  for (;;) {
    if (PQconsumeInput(connection) == 0) {  // the connection is lost: PQgetResult says so
      link.Retry.Lost = PQerrorMessage(connection);
      break;
    }
    if (PQisBusy(connection) == 0) break;
    if (Storage::StopAsked(link.Stop)) return giveUp(true);
    if (silence(POLLIN)) {
      if (PQconsumeInput(connection) != 0 && PQisBusy(connection) == 0) break;
      if (PQstatus(connection) == CONNECTION_BAD) {
        link.Retry.Lost = PQerrorMessage(connection);
        break;
      }
      return giveUp(false);
    }
  }
  // An answer that came after the notice: the notice goes, unless the
  // operation waits on for a server that is not there.
  if (link.Retry.Noticed && link.Retry.WaitStart < 0) EndWait(link);
  return LastResult(connection);
}

// The hot statements go prepared, once per connection, under names drawn
// at random for it: through a pooler, other sessions share the server
// connections, and a name they could foresee (one made from the text, say)
// they could prepare first with a statement of their own.
constexpr std::size_t PreparedSlots = 32;

std::string PreparedName(const ServerLink& link, int slot) {
  char name[40];
  std::snprintf(name, sizeof name, "orvellan_%016llx_%d",
                static_cast<unsigned long long>(link.Names), slot);
  return name;
}

// The statement's slot among those prepared; -1 when it goes unnamed.
int SlotOf(const ServerLink& link, const Sql::Statement& statement) {
  if (statement.Script || statement.Slot < 0 || link.Unnamed || link.InTransaction) return -1;
  return static_cast<std::size_t>(statement.Slot) < PreparedSlots ? statement.Slot : -1;
}

// The statement prepared on this connection when it is not yet; false when
// it goes unnamed this time (or the connection went: the caller sees it).
// A name that already exists is someone else's: from then on this
// connection sends its statements whole.
bool Prepare(ServerLink& link, const Sql::Statement& statement, int count, bool& interrupted) {
  const std::uint32_t bit = 1u << statement.Slot;
  if ((link.Prepared & bit) != 0) return true;
  if (link.Prepared == 0) {
    const std::string drawn = NewRequestToken();
    if (drawn.empty()) return false;
    link.Names = BigEndian(drawn.data(), 8);
  }
  const std::string name = PreparedName(link, statement.Slot);
  if (PQsendPrepare(link.Connection, name.c_str(), statement.Sql.c_str(), count, nullptr) == 0)
    return false;
  PGresult* prepared = Await(link, interrupted);
  const bool done = PQresultStatus(prepared) == PGRES_COMMAND_OK;
  if (SqlStateOf(prepared) == "42P05") link.Unnamed = true;
  PQclear(prepared);
  if (done) link.Prepared |= bit;
  return done && !interrupted;
}

// A statement sent and its result awaited (see Await).
PGresult* Execute(ServerLink& link, const Sql::Statement& statement, int count,
                  const char* const* values, const int* lengths, const int* formats,
                  bool& interrupted) {
  interrupted = false;
  link.Retry.Lost.clear();
  if (link.Retry.Warned) *link.Retry.Warned = false;
  const int slot = SlotOf(link, statement);
  if (slot >= 0) {
    if (Prepare(link, statement, count, interrupted)) {
      const std::string name = PreparedName(link, slot);
      if (PQsendQueryPrepared(link.Connection, name.c_str(), count, values, lengths, formats,
                              BinaryFormat) == 0)
        return nullptr;
      PGresult* result = Await(link, interrupted);
      // A pooler in transaction pooling hands each transaction the server
      // connection it has free, which may not hold the statement: from then
      // on this connection sends its statements whole. Nothing was done.
      if (interrupted || SqlStateOf(result) != "26000") return result;
      PQclear(result);
      link.Unnamed = true;
      link.Prepared = 0;
    }
    if (interrupted || link.Connection == nullptr || PQstatus(link.Connection) != CONNECTION_OK)
      return nullptr;
  }
  PGconn* connection = link.Connection;
  const int sent = statement.Script
                       ? PQsendQuery(connection, statement.Sql.c_str())
                       : PQsendQueryParams(connection, statement.Sql.c_str(), count, nullptr,
                                           values, lengths, formats, BinaryFormat);
  if (sent == 0) return nullptr;
  return Await(link, interrupted);
}

// A refusal to write from a server in recovery: through a pooler during a
// failover, a standby (or the old primary come back as one) may be the
// server the pooler still points at. Told by its code, then asked of the
// server itself, since the code alone is shared with other refusals. The
// transaction the refusal came in is rolled back first.
bool InRecoveryRefusal(ServerLink& link, const PGresult* refused) {
  const std::string_view state = SqlStateOf(refused);
  if ((state != "25006" && state != "0A000") || link.Connection == nullptr ||
      PQstatus(link.Connection) != CONNECTION_OK)
    return false;
  if (link.InTransaction) Abandon(link);
  if (link.Connection == nullptr) return false;
  bool interrupted = false;
  const Sql::Statement recovery = {"", "SELECT pg_catalog.pg_is_in_recovery()"};
  Result asked;
  asked.Reset(Execute(link, recovery, 0, nullptr, nullptr, nullptr, interrupted));
  return !interrupted && PQresultStatus(asked.Handle) == PGRES_TUPLES_OK && asked.Rows() == 1 &&
         BoolAt(asked.Handle, 0, 0);
}

}  // namespace

// Rolls back what a failed transaction began; the failure already at hand
// is the one reported. Sent without waiting for the answer: a server that
// stopped answering must not hold the program, and a rollback the server
// never gets happens anyway when the connection goes.
void Abandon(ServerLink& link) {
  link.InTransaction = false;
  if (link.Connection == nullptr || PQstatus(link.Connection) != CONNECTION_OK) return;
  if (PQsendQuery(link.Connection, "ROLLBACK") == 0) {
    Drop(link);
    return;
  }
  for (;;) {
    if (PQflush(link.Connection) != 1 && PQconsumeInput(link.Connection) != 0 &&
        PQisBusy(link.Connection) == 0)
      break;
    if (PQstatus(link.Connection) == CONNECTION_BAD || Storage::StopAsked(link.Stop)) {
      Drop(link);
      return;
    }
    WaitForServer(link);
  }
  while (PGresult* next = PQgetResult(link.Connection)) PQclear(next);
}

// One statement with its parameters, binary results. A read that finds the
// connection lost, or a "not now" answer, connects again and is tried
// again within the operation's wait; a write is not, since it may have been
// done (RunOnce looks for it); nothing is inside a transaction, which went
// with the connection.
Storage::Status Run(ServerLink& link, Result& result, const Sql::Statement& statement,
           const std::vector<Param>& params, Work work) {
  if (!link.InTransaction) {
    if (Storage::Status opened = Open(link); Storage::Failed(opened)) return Heard(link, opened);
  } else if (link.Connection == nullptr) {
    link.Retry.Last = Answer::Lost;
    return Storage::Failure(Storage::Cause::Unreachable, "the connection to the server was lost");
  }
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const Param& param : params) {
    values.push_back(param.Value ? param.Value->data() : nullptr);
    lengths.push_back(param.Value ? static_cast<int>(param.Value->size()) : 0);
    formats.push_back(param.Binary ? BinaryFormat : TextFormat);
  }
  Sql::Statement named = statement;
  named.Sql = Sql::InSchema(statement.Sql, link.Schema);
  for (int attempt = 0;; ++attempt) {
    bool interrupted = false;
    result.Reset(Execute(link, named, static_cast<int>(params.size()), values.data(),
                         lengths.data(), formats.data(), interrupted));
    if (interrupted) {
      link.Retry.Last = Answer::Stopped;
      return Interrupted("the statement was cancelled by a signal");
    }
    Answer answer = Classify(link.Connection, result.Handle);
    link.Retry.Last = answer;
    if (answer == Answer::Ok) return Storage::Done();
    Storage::Status failure = Storage::Failure(CauseOf(answer, work == Work::Write),
                                         StatementMessage(link, result.Handle));
    if (InRecoveryRefusal(link, result.Handle)) {
      answer = link.Retry.Last = Answer::NotNow;
      failure.Why = CauseOf(answer, work == Work::Write);
    }
    const Phase phase = work == Work::Read && !link.InTransaction ? Phase::Reading : Phase::Once;
    if (CanRetry(answer, phase)) {
      // The first time at once: a server restarted since the last
      // statement is there again.
      Drop(link);
      if (attempt > 0 && !PauseBeforeRetry(link)) {
        if (Storage::StopAsked(link.Stop))
          return Interrupted("the statement was cancelled by a signal");
        return failure;
      }
      if (Storage::Status again = Connect(link); Storage::Failed(again)) return Heard(link, again);
      continue;
    }
    if (link.InTransaction) Abandon(link);
    return failure;
  }
}

Storage::Status RunAlone(ServerLink& link, const Sql::Statement& statement, Work work) {
  Result result;
  return Run(link, result, statement, {}, work);
}

// A read outside a transaction, made once more in a transaction of the
// desk's own when what another session's settings left on a pooler's shared
// server connection failed it (a role without the rights, a statement or
// lock timeout of a moment): the transaction sets those back, and a failure
// that comes again is the read's own. The hot reads stay one statement, with
// no settings, as long as nothing is amiss.
Storage::Status ReadAlone(ServerLink& link, Result& result, const Sql::Statement& statement,
                 const std::vector<Param>& params) {
  Storage::Status read = Run(link, result, statement, params, Work::Read);
  if (!Storage::Failed(read) || link.InTransaction || !CanRetry(link.Retry.Last, Phase::Shared))
    return read;
  if (Storage::Status begun = BeginOpen(link, Sql::BeginRead); Storage::Failed(begun)) return begun;
  if (Storage::Status again = Run(link, result, statement, params, Work::Read); Storage::Failed(again))
    return again;
  return Commit(link, Work::Read);
}

// A transaction begun on a link that is open.
Storage::Status BeginOpen(ServerLink& link, const Sql::Statement& begin) {
  if (Storage::Status begun = RunAlone(link, begin, Work::Write); Storage::Failed(begun)) return begun;
  link.InTransaction = true;
  return Storage::Done();
}

Storage::Status Commit(ServerLink& link, Work work) {
  Storage::Status committed = RunAlone(link, Sql::CommitWork, work);
  link.InTransaction = false;
  return committed;
}

}  // namespace Storage::Server
