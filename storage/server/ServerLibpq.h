#pragma once
// The client library's answers as the server client reads them: statement
// parameters and results, the SQLSTATE classes turned into codes, the
// messages told. Within storage/server alone.
#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/server/ServerBase.h"

namespace Storage::Server {

constexpr int TextFormat = 0;
constexpr int BinaryFormat = 1;

// What a failed statement costs when the server gives no better reason.
enum class Work { Read, Write };

struct Param {
  std::optional<std::string> Value;  // none: NULL
  bool Binary = false;
};

Param Bytes(std::string_view bytes);
Param Bytes(const Storage::RecordBytes& bytes);
Param Number(std::int64_t value);
Param Null();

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
  int Rows() const { return PQntuples(Handle); }
};

// Steady clock, milliseconds.
std::int64_t NowMs();

// A connection's failure as libpq wrote it in the verbose form, which puts
// the server's SQLSTATE after the severity ("FATAL:  3D000: database ...")
// and a location line last: the code from the SQLSTATE, never from the
// words, which the server and libpq translate; the message without the two
// additions, as the default form shows it.
struct ConnectFailure {
  Storage::Cause Why = Storage::Cause::Unreachable;
  std::string Message;
};
ConnectFailure ReadConnectFailure(PGconn* connection);

// The server's primary message alone: the statement's text and a caret
// under it say nothing to a clerk.
std::string StatementMessage(const ServerLink& link, const PGresult* result);
std::string_view SqlStateOf(const PGresult* result);

// A failure that a stop asked for (the break, SIGTERM, a hang-up) ended.
Storage::Status Interrupted(std::string detail);

// Binary result fields.
std::uint64_t BigEndian(const char* bytes, int length);
// An integer field of any width.
std::int64_t IntegerAt(const PGresult* result, int row, int column);
bool BoolAt(const PGresult* result, int row, int column);
std::string_view BytesAt(const PGresult* result, int row, int column);

}  // namespace Storage::Server
