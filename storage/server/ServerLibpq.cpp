/*
 * Packs statement parameters, reads binary result fields, and turns libpq's failures into a cause
 * and a message. A failed connection runs through ReadConnectFailure, which lifts the SQLSTATE out
 * of the text and lets ClassifyConnect and CauseOf choose the cause; a failed statement gets its
 * text from StatementMessage. Views returned for fields point into the result and die when it is
 * cleared.
 */
#include "storage/server/ServerLibpq.h"

#include <time.h>

#include <algorithm>

#include "storage/server/ServerRetry.h"

namespace Storage::Server {

namespace {

// A five-character SQLSTATE.
bool IsSqlState(std::string_view text) {
  return text.size() == 5 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
         });
}

// A location line libpq adds in the verbose form: "LOCATION:  Function, file.c:123",
// its label translated.
bool IsLocationLine(std::string_view line) {
  const std::size_t label = line.find(":  ");
  if (label == std::string_view::npos) return false;
  const std::string_view where = line.substr(label + 3);
  const std::size_t comma = where.find(", ");
  const std::size_t file = where.rfind(".c:");
  // In "Function, file.c:123" the comma is at 8 and the only space at 9; a sentence with further
  // spaces is no location and stays in the message.
  return comma != std::string_view::npos && file != std::string_view::npos && file > comma &&
         where.find(' ') == comma + 1 && where.find(' ', comma + 2) == std::string_view::npos;
}

}  // namespace

Param Bytes(std::string_view bytes) { return {std::string(bytes), true}; }
Param Bytes(const Storage::RecordBytes& bytes) {
  return Bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
Param Number(std::int64_t value) { return {std::to_string(value), false}; }
Param Null() { return {std::nullopt, false}; }


std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}


ConnectFailure ReadConnectFailure(PGconn* connection) {
  ConnectFailure failure;
  std::string_view message = connection == nullptr ? "out of memory for the server connection"
                                                   : PQerrorMessage(connection);
  std::string state;
  while (!message.empty()) {
    const std::size_t end = message.find('\n');
    std::string line(message.substr(0, end));
    // On a last line without '\n', end is npos and end + 1 would wrap to 0, removing nothing and
    // looping forever.
    message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
    if (IsLocationLine(line)) continue;
    // "SEVERITY:  XXXXX: text": the state follows the first double blank.
    if (const std::size_t blank = line.find(":  "); blank != std::string::npos) {
      const std::string_view candidate = std::string_view(line).substr(blank + 3, 5);
      if (IsSqlState(candidate) && line.compare(blank + 8, 2, ": ") == 0) {
        if (state.empty()) state = candidate;
        // Takes out the five characters of the state and the ": " after it: "FATAL:  3D000:
        // database" becomes "FATAL:  database".
        line.erase(blank + 3, 7);
      }
    }
    failure.Message += line;
    failure.Message += '\n';
  }
  while (!failure.Message.empty() && failure.Message.back() == '\n') failure.Message.pop_back();
  // With no SQLSTATE found, state is empty and the cause comes out Unreachable unless a password
  // was needed. The false has no effect: ClassifyConnect returns no answer whose cause depends on
  // it.
  failure.Why = CauseOf(ClassifyConnect(connection, state), false);
  return failure;
}

// The server's primary message alone: the statement's text and a caret
// under it say nothing to a clerk.
std::string StatementMessage(const ServerLink& link, const PGresult* result) {
  const char* message =
      result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  std::string text;
  if (message != nullptr && *message != '\0')
    text = message;
  else if (!link.Retry.Lost.empty())
    text = link.Retry.Lost;
  else if (link.Connection == nullptr)
    text = "the connection to the server was lost";
  else
    text = PQerrorMessage(link.Connection);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Storage::Status Interrupted(std::string detail) {
  return Storage::Failure(Storage::Cause::Interrupted, std::move(detail));
}

std::string_view SqlStateOf(const PGresult* result) {
  const char* field = result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return field == nullptr ? std::string_view{} : field;
}

std::uint64_t BigEndian(const char* bytes, int length) {
  std::uint64_t value = 0;
  // Where char is signed, a byte such as 0xFF would sign-extend without the cast and fill the
  // higher bits. Bytes 01 02 give 1 * 256 + 2 = 258.
  for (int i = 0; i < length; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

// A binary integer field of any width.
std::int64_t IntegerAt(const PGresult* result, int row, int column) {
  const int length = PQgetlength(result, row, column);
  const std::uint64_t value = BigEndian(PQgetvalue(result, row, column), length);
  if (length == 8) return static_cast<std::int64_t>(value);
  // Narrowing restores the sign: FF FF FF FE arrives as 4294967294 and becomes -2. A NULL field
  // has length 0 and falls through to give 0.
  if (length == 4) return static_cast<std::int32_t>(value);
  return static_cast<std::int16_t>(value);
}

// NULL, of length 0, reads as false. The field must be binary: in text form 'f' is a nonzero byte
// and would read as true.
bool BoolAt(const PGresult* result, int row, int column) {
  return PQgetlength(result, row, column) == 1 && PQgetvalue(result, row, column)[0] != 0;
}

std::string_view BytesAt(const PGresult* result, int row, int column) {
  return {PQgetvalue(result, row, column),
          static_cast<std::size_t>(PQgetlength(result, row, column))};
}

}  // namespace Storage::Server
