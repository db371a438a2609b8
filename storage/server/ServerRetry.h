#pragma once
// The server client's retry, as one state machine. Every retry decision in
// storage/server reads Classify and CanRetry below; the state of the
// operation under way is held in one place, ServerLink::Retry.
//
// Answers. Classify turns what came back (a result, a connection that
// failed or went, a Status made from one) into one class:
//   Ok         done.
//   NotNow     the server is not there or says "not now": down, starting or
//              stopping (SQLSTATE 08..., 57P..., 53300), a standby not yet
//              promoted refusing a write, a connection that failed without
//              a refusal.
//   Lost       the connection went on the way, or was given up after ten
//              seconds of silence (a frozen host).
//   Unproven   a write's commit answered "done" with a warning (its wait
//              for the synchronous standby cancelled): it proves nothing.
//   Refused    the login refused (28..., a password needed), or a
//              certificate that fails the handshake three times in a row.
//   Denied     the role may not (42501).
//   Missing    no base there (42P01, 3D000).
//   Busy       a wait for a lock given up (55P03), or the token's lock
//              still held by a first attempt.
//   Cancelled  the statement cancelled by a timeout (57014).
//   Stopped    the break, SIGTERM or a hang-up asked the program to stop.
//   Fatal      anything else.
//
// Phases. Where the operation stands when an answer comes:
//   Connecting  connecting, the schema checked on the new connection.
//   Reading     a read outside a transaction: harmless to send again.
//   Once        a statement that must not be sent again: inside a
//               transaction (which went with a lost connection), or a
//               write without a token.
//   Shared      a read on a pooler's shared server connection, failed by
//               what another session's settings left there.
//   Granting    grant, queued behind the desks' transactions.
//   Writing     a write carrying its token, sent the first time (alone in
//               one request).
//   Unknown     the write's answer did not come: it may have been done.
//   Looking     connected again, the token looked for once the first
//               attempt has provably ended (its advisory lock had).
//   Confirming  the look's own transaction committing: the write found, or
//               sent again inside it.
//   Done, GivenUp  the end states.
//
// What moves (CanRetry: true where a row says "again"):
//   Connecting  NotNow, Lost: again after a pause.
//   Reading     NotNow, Lost: connected again and sent again, the first
//               time at once, then after a pause.
//   Shared      Denied, Busy, Cancelled: once more, inside a transaction
//               of the desk's own that sets the session back.
//   Granting    Busy: again after half a second.
//   Writing, Unknown, Looking, Confirming
//               NotNow, Lost, Unproven: to Unknown, then connected again
//               (Connecting) and on to Looking; the token found: to
//               Confirming; not found: the write sent again inside the
//               look's transaction, to Confirming. Confirming's commit Ok
//               (without a warning): Done.
//   Looking     Busy (the first attempt still holds its lock): polled
//               every 50 ms.
//   Anything else, in any phase, and every answer in Once: GivenUp.
//
// Budget. The operation's wait starts at its first NotNow or Lost and lasts
// ORVELLAN_SERVER_WAIT seconds in all (default 60; 0: give up at the first
// such answer), however often the server answers and fails again; the
// notice tells the clerk of it about once a second from its first second
// on. A server that answers is waited for as by default even with 0: the
// look for a first attempt's lock, and grant behind the tables' sessions.
// A stop asked for ends every wait at once.
//
// What the clerk is told in the end states (the screens choose the stop
// from the cause, see CauseOf):
//   Done       the answer (booked, sold out, the plane added, ...).
//   GivenUp    by the class of the answer that ended it, with the server's
//              or the library's message: NotNow and Lost, Unreachable; a
//              write not settled because no connection came back, the
//              write's own failure; a look whose first attempt kept its
//              lock too long, Unreachable saying whether it was stored is
//              not known; a load not found by its token, its commit's
//              failure and "the load was not stored"; a certificate refused
//              three times, the last attempt's failure saying the
//              certificate was not accepted; Refused and Denied, Refused;
//              Missing, NotFound; Busy, Cancelled and Fatal, ReadFailed or
//              WriteFailed; Stopped, Interrupted, so the program acts on
//              the signal.
//
// Not retries of an answer, and so not here: a pooler that cannot keep the
// prepared statements has them sent whole from then on (ServerRunner.cpp).
#include <cstdint>
#include <memory>
#include <string>

#include "storage/Status.h"

struct pg_conn;
struct pg_result;

namespace Storage::Server {

enum class Answer : std::uint8_t {
  Ok, NotNow, Lost, Unproven, Refused, Denied, Missing, Busy, Cancelled, Stopped, Fatal
};

enum class Phase : std::uint8_t {
  Connecting, Reading, Once, Shared, Granting, Writing, Unknown, Looking, Confirming, Done, GivenUp
};

// The retry's state of the operation under way on a link.
struct RetryState {
  // Where a write carrying a token stands (Writing to Done or GivenUp);
  // Done when no write is under way.
  Phase Now = Phase::Done;
  // The class of the last statement's answer (see Run).
  Answer Last = Answer::Ok;
  // The wait for a server that is not there or says "not now": since when
  // (steady clock, ms; -1: none), and whether the program's notice was
  // told of it.
  std::int64_t WaitStart = -1;
  bool Noticed = false;
  std::int64_t NextNotice = 0;
  // Why the last statement's connection went, as first said (libpq adds
  // lines of its own as it is used after): lost, or given up for silence.
  std::string Lost = {};
  // Set when the server sent a warning with the last statement's answer;
  // shared, so the flag outlives a moved link.
  std::shared_ptr<bool> Warned = {};
};

// A statement's answer: its result (null: none came) on the connection.
Answer Classify(pg_conn* connection, const pg_result* result);
// A connection attempt that failed, with the SQLSTATE its message carried.
Answer ClassifyConnect(pg_conn* connection, const std::string& state);
// An answer already made a Status.
Answer Classify(const Storage::Status& status);

bool CanRetry(Answer answer, Phase phase);

// A write carrying a token is under way: a wait for its answer is most
// often one for another desk's booking of the same plane.
bool Changing(const RetryState& retry);

// The cause an answer that ends an operation is told with, by what the
// statement did (true: a write).
Storage::Cause CauseOf(Answer answer, bool write);

}  // namespace Storage::Server
