#pragma once
// The base held on a database server: the planes in the order they were
// added, each record's 35 bytes kept exactly, and the passenger log as one
// row per entry holding the entry's bytes as the desk writes them to the log
// file. Each operation that fails leaves its code pending (and the server's
// message as the stop's detail); the caller checks.
//
// Codes: the server unreachable or the connection lost 152 (drive not
// ready); authentication or permission refused 5; no base on the server, or
// one of another schema version, 2; any other failed read 100, failed write
// 101.
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/PlaneRecord.h"

struct pg_conn;

namespace Base {

constexpr int ServerSchemaVersion = 1;

// One connection, made at the first operation and made again at the next
// operation after it was lost.
struct ServerLink {
  std::string Uri;
  pg_conn* Connection = nullptr;
  bool SchemaChecked = false;
  // A program that ends on a signal (the desk's break) gives its flag and a
  // descriptor that turns readable when a signal is recorded: a connection
  // being made is then dropped, a statement that waits cancelled, and the
  // operation fails with Interrupted set, so the program can act on the
  // signal even while the server does not answer. A wait that the
  // descriptor wakes for another signal reads it empty and goes on.
  const volatile std::sig_atomic_t* Stop = nullptr;
  int StopDescriptor = -1;
  bool Interrupted = false;
};

// False in a build without the server client library.
bool ServerSupported();

// Connects when not connected and checks the schema version.
void ConnectServer(ServerLink& link);
void DisconnectServer(ServerLink& link);

std::uint64_t ServerRecordCount(ServerLink& link);
// The position of the first plane with this number, or -1: one index lookup.
std::int64_t ServerFindPlane(ServerLink& link, std::uint16_t number);
// The record at the position; none there fails with 100.
RecordBytes ServerReadRecord(ServerLink& link, std::int64_t position);
// Up to count records from the position on, in order.
std::vector<RecordBytes> ServerReadRecords(ServerLink& link, std::int64_t from,
                                           std::uint32_t count);
// One transaction: the record at the next position.
void ServerAppendRecord(ServerLink& link, const RecordBytes& bytes);

enum class BookingOutcome { Booked, NoSeatLeft, Failed };
// One transaction: the plane's free seats lowered by one where still above
// 0, and the log entry stored, together or not at all.
BookingOutcome ServerBook(ServerLink& link, std::int64_t position, std::string_view entry);

// The whole log, entry by entry, in the order stored.
std::vector<std::string> ServerLogEntries(ServerLink& link);

// Creates the tables; false, with nothing changed and no code pending, when
// they exist.
bool ServerCreateSchema(ServerLink& link);

// A whole base (whole records, one after another) in one transaction, the log's bytes cut into entries (any
// rest kept as a last one); false, with nothing changed and no code pending,
// when the server holds planes or log entries already.
bool ServerLoad(ServerLink& link, std::string_view records, std::string_view log);
// One transaction: whole records, one after another, after the last plane;
// the count of planes before them.
std::uint64_t ServerAppendRecords(ServerLink& link, std::string_view records);
// The whole base and log as of one moment.
void ServerDump(ServerLink& link, std::vector<RecordBytes>& records, std::string& log);

// The log's bytes cut after every seventh line end; a rest that is not a
// whole entry is the last piece. Joined, the pieces are the bytes again.
std::vector<std::string_view> SplitLogEntries(std::string_view log);

}  // namespace Base
