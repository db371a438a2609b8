#include "storage/server/ServerRetry.h"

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

Base::Status LookForToken(ServerLink& link, const Sql::Statement& done, const std::string& token,
                    bool& found) {
  found = false;
  if (Base::Status begun = Begin(link, Sql::BeginBounded); Base::Failed(begun)) return begun;
  for (;;) {
    Result locked;
    if (Base::Status lock = Run(link, locked, Sql::TryLockToken, {TokenKey(token)}, Work::Read);
        Base::Failed(lock))
      return lock;
    if (BoolAt(locked.Handle, 0, 0)) break;
    // The server keeps what a transaction read of the sessions' states until
    // it ends: without a fresh look, an attempt seen waiting for a row at the
    // first poll would never be seen idle afterwards, and never ended.
    Result cleared;
    if (Base::Status clear = Run(link, cleared, Sql::FreshActivity, {}, Work::Read); Base::Failed(clear))
      return clear;
    Result ended;
    if (Base::Status end = Run(link, ended, Sql::EndAbandoned, {TokenKey(token)}, Work::Read); Base::Failed(end))
      return end;
    // Held by other logins only: the attempt has ended, and a squatter holds
    // nothing the look needs. One sent again is still stored at most once:
    // the token is unique in its table.
    Result own;
    if (Base::Status counted = Run(link, own, Sql::OwnKeyHolders, {TokenKey(token)}, Work::Read);
        Base::Failed(counted))
      return counted;
    if (IntegerAt(own.Handle, 0, 0) == 0) break;
    if (!PauseBeforeRetry(link, AwaitedAttempt, LockPollMs, AttemptWaitMs(link))) {
      Abandon(link);
      if (Base::StopAsked(link.Stop))
        return Interrupted("the wait for the server was cancelled by a signal");
      return Base::Failure(Base::Cause::Unreachable,
                     "the first attempt of the write still holds its lock on the server after " +
                         std::to_string(AttemptWaitMs(link) / 1000) +
                         " s; whether it was stored is not known");
    }
  }
  Result look;
  if (Base::Status looked = Run(link, look, done, {Bytes(token)}, Work::Read); Base::Failed(looked))
    return looked;
  found = look.Rows() == 1;
  if (!found) return Base::Done();
  Result claimed;
  return Run(link, claimed, Sql::ClaimCommit, {}, Work::Read);
}

// After a write's attempt went unanswered: the token says whether it was
// done, and one not done goes once more inside the transaction that holds
// the token's lock, so a first attempt still on its way can never commit
// beside it (and if it commits first, its token is seen).
// A write's answer that came with a warning is not taken as proof: its
// outcome is asked again, as after a lost answer.
Base::Status Proven(const ServerLink& link, Base::Status status) {
  if (Base::Failed(status) || !link.Warned || !*link.Warned) return status;
  return Base::Failure(Base::Cause::Unreachable,
                 "the server warned with its answer to the write, which proves nothing");
}

Base::Status Settle(ServerLink& link, Result& result, const Sql::Statement& write,
              const std::vector<Param>& params, const Sql::Statement& done, const std::string& token,
              bool& already) {
  bool found = false;
  if (Base::Status looked = LookForToken(link, done, token, found); Base::Failed(looked)) return looked;
  if (found) {
    Base::Status committed = Proven(link, Commit(link, Work::Read));
    already = !Base::Failed(committed);
    return committed;
  }
  if (Base::Status again = Run(link, result, write, params, Work::Write); Base::Failed(again)) return again;
  return Proven(link, Commit(link, Work::Write));
}

}  // namespace

// A failure after which a write may or may not have been done and the
// server may answer again: the connection lost or given up, or a "not now".
bool Unsettled(const Base::Status& status) {
  return status.Why == Base::Cause::Unreachable;
}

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
Base::Status RunOnce(ServerLink& link, Result& result, const Sql::Statement& once,
               const Sql::Statement& write, const std::vector<Param>& params,
               const Sql::Statement& done, const std::string& token, bool& already) {
  already = false;
  struct Changing {
    ServerLink& Link;
    ~Changing() { Link.Changing = false; }
  } changing{link};
  link.Changing = true;
  Base::Status attempt = Run(link, result, once, {}, Work::Write);
  if (!token.empty()) attempt = Proven(link, std::move(attempt));
  if (!Unsettled(attempt) || token.empty()) return attempt;
  for (bool first = true;; first = false) {
    if (!first && !PauseBeforeRetry(link)) {
      if (Base::StopAsked(link.Stop))
        return Interrupted("the wait for the server was cancelled by a signal");
      return attempt;
    }
    Base::Status connected = Ready(link);
    // Not connected again: the write's own failure is the one reported.
    if (Base::Failed(connected)) return connected.Why == Base::Cause::Interrupted ? connected : attempt;
    Base::Status settled = Settle(link, result, write, params, done, token, already);
    if (!Unsettled(settled)) return settled;
    attempt = std::move(settled);
  }
}

Base::Status LockLoadToken(ServerLink& link, const std::string& token) {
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
Base::Status SettleLoad(ServerLink& link, Base::Status committed, const std::string& token) {
  if (!token.empty()) committed = Proven(link, std::move(committed));
  if (!Unsettled(committed) || token.empty()) return committed;
  // The commit may have gone out and its answer not come: it may have been
  // done. Asked until the server answers, within the operation's wait.
  Base::Status last = committed;
  for (bool first = true;; first = false) {
    if (!first && !PauseBeforeRetry(link)) {
      if (Base::StopAsked(link.Stop))
        return Interrupted("the wait for the server was cancelled by a signal");
      return last;
    }
    if (Base::Status connected = Ready(link); Base::Failed(connected))
      return connected.Why == Base::Cause::Interrupted ? connected : committed;
    bool found = false;
    Base::Status looked = LookForToken(link, Sql::LoadDone, token, found);
    if (!Base::Failed(looked)) looked = Proven(link, Commit(link, Work::Read));
    if (!Base::Failed(looked)) {
      if (found) return Base::Done();
      committed.Detail += "; the load was not stored";
      return committed;
    }
    if (!Unsettled(looked)) return looked;
    last = std::move(looked);
  }
}

}  // namespace Storage::Server
