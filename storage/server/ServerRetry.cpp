/*
 * Sorts what came back into an Answer, then decides from it and the phase whether to try again,
 * and from it which cause to tell. The functions only judge: they send nothing, wait for nothing
 * and leave RetryState unchanged. None of the classifiers yields Unproven, so a commit's warning
 * is not noticed here.
 */
#include "storage/server/ServerRetry.h"

#include <libpq-fe.h>

#include <string_view>


namespace Storage::Server {

namespace {

// The class of a server's SQLSTATE, told by its code and never by the
// words, which the server translates; Fatal when it says nothing particular.
Answer OfState(std::string_view state) {
  if (state == "42P01" || state == "3D000") return Answer::Missing;
  if (state == "42501") return Answer::Denied;
  if (state.starts_with("28")) return Answer::Refused;
  // Only 53300 counts from its class, while 08 and 57P match by prefix: 57P03 is NotNow, but 57014
  // does not match and goes on to Cancelled.
  if (state.starts_with("08") || state.starts_with("57P") || state == "53300")
    return Answer::NotNow;
  if (state == "55P03") return Answer::Busy;
  if (state == "57014") return Answer::Cancelled;
  return Answer::Fatal;
}

bool Unanswered(Answer answer) {
  return answer == Answer::NotNow || answer == Answer::Lost || answer == Answer::Unproven;
}

}  // namespace

Answer Classify(pg_conn* connection, const pg_result* result) {
  const ExecStatusType status = PQresultStatus(result);
  if (result != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK))
    return Answer::Ok;
  // Tested after success, so a complete answer stands though the connection has since broken, and
  // before the SQLSTATE, so a failure on a dead connection is Lost whatever code it carries. A
  // null connection counts as bad too.
  if (PQstatus(connection) == CONNECTION_BAD) return Answer::Lost;
  const char* state = result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return OfState(state == nullptr ? "" : state);
}

// A connection that failed without a refusal or a missing base is one to a
// server that is not there (yet).
Answer ClassifyConnect(pg_conn* connection, const std::string& state) {
  // libpq itself can stop for want of a password, with no SQLSTATE; without this test that would
  // end as NotNow and be tried again.
  if (connection != nullptr && PQconnectionNeedsPassword(connection)) return Answer::Refused;
  const Answer answer = OfState(state);
  if (answer == Answer::Refused || answer == Answer::Denied || answer == Answer::Missing)
    return answer;
  return Answer::NotNow;
}

// The way back from a Status is coarser: Lost returns as NotNow, Denied as Refused and Busy as
// Fatal, so CanRetry may decide differently on it.
Answer Classify(const Storage::Status& status) {
  switch (status.Why) {
    case Storage::Cause::None: return Answer::Ok;
    case Storage::Cause::Unreachable: return Answer::NotNow;
    case Storage::Cause::Refused: return Answer::Refused;
    case Storage::Cause::NotFound: return Answer::Missing;
    case Storage::Cause::Interrupted: return Answer::Stopped;
    default: return Answer::Fatal;
  }
}

bool CanRetry(Answer answer, Phase phase) {
  switch (phase) {
    case Phase::Connecting:
    case Phase::Reading:
      return answer == Answer::NotNow || answer == Answer::Lost;
    case Phase::Shared:
      return answer == Answer::Denied || answer == Answer::Busy || answer == Answer::Cancelled;
    case Phase::Granting:
      return answer == Answer::Busy;
    case Phase::Writing:
    case Phase::Unknown:
    case Phase::Confirming:
      return Unanswered(answer);
    case Phase::Looking:
      return Unanswered(answer) || answer == Answer::Busy;
    case Phase::Once:
    case Phase::Done:
    case Phase::GivenUp:
      return false;
  }
  return false;
}

bool Changing(const RetryState& retry) {
  return retry.Now != Phase::Done && retry.Now != Phase::GivenUp;
}

Storage::Cause CauseOf(Answer answer, bool write) {
  switch (answer) {
    case Answer::Ok: return Storage::Cause::None;
    case Answer::NotNow:
    case Answer::Lost:
    case Answer::Unproven: return Storage::Cause::Unreachable;
    case Answer::Stopped: return Storage::Cause::Interrupted;
    case Answer::Refused:
    case Answer::Denied: return Storage::Cause::Refused;
    case Answer::Missing: return Storage::Cause::NotFound;
    case Answer::Busy:
    case Answer::Cancelled:
    case Answer::Fatal: break;
  }
  // Only Busy, Cancelled and Fatal get here, so write matters to them alone.
  return write ? Storage::Cause::WriteFailed : Storage::Cause::ReadFailed;
}

}  // namespace Storage::Server
