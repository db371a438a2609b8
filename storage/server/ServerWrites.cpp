#include "storage/server/ServerWrites.h"

#include <sys/random.h>

#include <cerrno>

#include "storage/server/ServerRunner.h"
#include "storage/server/ServerSchema.h"
#include "storage/server/ServerWait.h"

namespace Storage::Server {

namespace {

// Whether a write with this token was committed, asked once the attempt
// that carried it has provably ended: every attempt holds the token's
// advisory lock from its start until its transaction ends, so the lock is
// had here only after an attempt still running on the server (its
// statement waiting for a row, its connection cut on the client's side
// only) has ended. A load's session left waiting for the commit that never
// came is ended. The wait is bounded by the operation's, and said on the
// notice after a second. The look comes in a statement after the lock,
// with a snapshot that sees what that attempt committed; a write found
// there is trusted only once this transaction's own commit, with a
// transaction id of its own, has come back (see ClaimCommit).
constexpr std::int64_t LockPollMs = 50;

Storage::Status LookForToken(ServerLink& link, const Sql::Statement& done, const std::string& token,
                    bool& found) {
  found = false;
  if (Storage::Status begun = Begin(link, Sql::BeginBounded); Storage::Failed(begun)) return begun;
  for (;;) {
    Result locked;
    if (Storage::Status lock = Run(link, locked, Sql::TryLockToken, {TokenKey(token)}, Work::Read);
        Storage::Failed(lock))
      return lock;
    if (BoolAt(locked.Handle, 0, 0)) break;
    // The server keeps what a transaction read of the sessions' states until
    // it ends: without a fresh look, an attempt seen waiting for a row at the
    // first poll would never be seen idle afterwards, and never ended.
    Result cleared;
    if (Storage::Status clear = Run(link, cleared, Sql::FreshActivity, {}, Work::Read);
        Storage::Failed(clear))
      return clear;
    Result ended;
    if (Storage::Status end = Run(link, ended, Sql::EndAbandoned, {TokenKey(token)}, Work::Read);
        Storage::Failed(end))
      return end;
    // Held by other logins only: the attempt has ended, and a squatter holds
    // nothing the look needs. One sent again is still stored at most once:
    // the token is unique in its table.
    Result own;
    if (Storage::Status counted = Run(link, own, Sql::OwnKeyHolders, {TokenKey(token)}, Work::Read);
        Storage::Failed(counted))
      return counted;
    if (IntegerAt(own.Handle, 0, 0) == 0) break;
    if (!CanRetry(Answer::Busy, Phase::Looking) ||
        !PauseBeforeRetry(link, AwaitedAttempt, LockPollMs, AttemptWaitMs(link))) {
      Abandon(link);
      if (Storage::StopAsked(link.Stop))
        return Interrupted("the wait for the server was cancelled by a signal");
      return Storage::Failure(Storage::Cause::Unreachable,
                     "the first attempt of the write still holds its lock on the server after " +
                         std::to_string(AttemptWaitMs(link) / 1000) +
                         " s; whether it was stored is not known");
    }
  }
  Result look;
  if (Storage::Status looked = Run(link, look, done, {Bytes(token)}, Work::Read); Storage::Failed(looked))
    return looked;
  found = look.Rows() == 1;
  if (!found) return Storage::Done();
  Result claimed;
  return Run(link, claimed, Sql::ClaimCommit, {}, Work::Read);
}

// After a write's attempt went unanswered: the token says whether it was
// done, and one not done goes once more inside the transaction that holds
// the token's lock, so a first attempt still on its way can never commit
// beside it (and if it commits first, its token is seen).
// A write's answer that came with a warning is not taken as proof: its
// outcome is asked again, as after a lost answer.
Storage::Status Proven(const ServerLink& link, Storage::Status status) {
  if (Storage::Failed(status) || !link.Retry.Warned || !*link.Retry.Warned) return status;
  return Storage::Failure(Storage::Cause::Unreachable,
                 "the server warned with its answer to the write, which proves nothing");
}

Storage::Status Settle(ServerLink& link, Result& result, const Sql::Statement& write,
                    const std::vector<Param>& params, const Sql::Statement& done,
                    const std::string& token, bool& already) {
  bool found = false;
  link.Retry.Now = Phase::Looking;
  if (Storage::Status looked = LookForToken(link, done, token, found); Storage::Failed(looked))
    return looked;
  link.Retry.Now = Phase::Confirming;
  if (found) {
    Storage::Status committed = Proven(link, Commit(link, Work::Read));
    already = !Storage::Failed(committed);
    return committed;
  }
  if (Storage::Status again = Run(link, result, write, params, Work::Write); Storage::Failed(again))
    return again;
  return Proven(link, Commit(link, Work::Write));
}

// The operation's wait ran out, or a stop was asked for: the failure at
// hand, or the stop.
Storage::Status OutOfTime(const ServerLink& link, Storage::Status last) {
  if (Storage::StopAsked(link.Stop))
    return Interrupted("the wait for the server was cancelled by a signal");
  return last;
}

// A write whose answer did not come (Unknown), settled within the
// operation's wait: connected again, its token looked for, the look's own
// transaction committed; asked again while that too goes unanswered.
Storage::Status SettleWrite(ServerLink& link, Result& result, const Sql::Statement& write,
                         const std::vector<Param>& params, const Sql::Statement& done,
                         const std::string& token, bool& already, Storage::Status attempt) {
  for (bool first = true;; first = false) {
    link.Retry.Now = Phase::Unknown;
    if (!first && !PauseBeforeRetry(link)) return OutOfTime(link, attempt);
    Storage::Status connected = Ready(link);
    // Not connected again: the write's own failure is the one reported.
    if (Storage::Failed(connected)) return connected.Why == Storage::Cause::Interrupted ? connected : attempt;
    Storage::Status settled = Settle(link, result, write, params, done, token, already);
    if (!CanRetry(Classify(settled), link.Retry.Now)) return settled;
    attempt = std::move(settled);
  }
}

// The write's journey ended: told done or given up.
Storage::Status Ended(ServerLink& link, Storage::Status status) {
  link.Retry.Now = Storage::Failed(status) ? Phase::GivenUp : Phase::Done;
  return status;
}

}  // namespace

// The advisory lock of a write's token: its first eight bytes (0 for the
// empty token of a write that is never looked for).
std::int64_t TokenValue(const std::string& token) {
  if (token.size() < 8) return 0;
  return static_cast<std::int64_t>(BigEndian(token.data(), 8));
}
Param TokenKey(const std::string& token) { return Number(TokenValue(token)); }

// A write whose connection was lost on the way (a server restarted, a
// standby promoted, a cut line, a frozen host given up) may or may not have
// been committed. Its first attempt is once, the write alone in one request
// (see Sql::BookAlone); the attempt sent again is write with its
// parameters. Connected again, the token says which once the attempt
// has ended (Settle); when that is cut short in turn (its own commit's
// answer lost, say), it is asked again, within the operation's wait.
// already: an earlier attempt had done it.
Storage::Status RunOnce(ServerLink& link, Result& result, const Sql::Statement& once,
               const Sql::Statement& write, const std::vector<Param>& params,
               const Sql::Statement& done, const std::string& token, bool& already) {
  already = false;
  link.Retry.Now = Phase::Writing;
  Storage::Status attempt = Run(link, result, once, {}, Work::Write);
  if (!token.empty()) attempt = Proven(link, std::move(attempt));
  if (token.empty() || !CanRetry(Classify(attempt), Phase::Writing)) return Ended(link, attempt);
  return Ended(link, SettleWrite(link, result, write, params, done, token, already,
                                 std::move(attempt)));
}

Storage::Status LockLoadToken(ServerLink& link, const std::string& token) {
  Result locked;
  return Run(link, locked, Sql::LockToken, {TokenKey(token)}, Work::Write);
}

std::string NewRequestToken() {
  std::string token(16, '\0');
  std::size_t got = 0;
  while (got < token.size()) {
    const ssize_t more = getrandom(token.data() + got, token.size() - got, 0);
    if (more < 0 && errno == EINTR) continue;
    if (more <= 0) break;
    got += static_cast<std::size_t>(more);
  }
  if (got < token.size()) return {};  // no token: never looked for
  return token;
}

// A load's commit whose answer was lost: the load may have been stored. Its
// token is asked for until the server answers, within the operation's wait.
Storage::Status SettleLoad(ServerLink& link, Storage::Status committed, const std::string& token) {
  if (!token.empty()) committed = Proven(link, std::move(committed));
  if (token.empty() || !CanRetry(Classify(committed), Phase::Writing)) return committed;
  Storage::Status last = committed;
  for (bool first = true;; first = false) {
    if (!first && !PauseBeforeRetry(link)) return OutOfTime(link, last);
    if (Storage::Status connected = Ready(link); Storage::Failed(connected))
      return connected.Why == Storage::Cause::Interrupted ? connected : committed;
    bool found = false;
    Storage::Status looked = LookForToken(link, Sql::LoadDone, token, found);
    Phase phase = Phase::Looking;
    if (!Storage::Failed(looked)) {
      phase = Phase::Confirming;
      looked = Proven(link, Commit(link, Work::Read));
    }
    if (!Storage::Failed(looked)) {
      if (found) return Storage::Done();
      committed.Detail += "; the load was not stored";
      return committed;
    }
    if (!CanRetry(Classify(looked), phase)) return looked;
    last = std::move(looked);
  }
}

}  // namespace Storage::Server
