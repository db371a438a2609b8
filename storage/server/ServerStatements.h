#pragma once
// The server base's tables and the statements on them. The record's layout
// comes from PlaneRecord.h: the number and the free seats are read straight
// from the record's bytes, so the bytes stay the one truth.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Storage::Server::Sql {

// A 16-bit field of the record at offset, low byte first, as SQL reads it.
std::string RecordWord(std::size_t offset);
// A SQL string literal of the text: quotes doubled (standard strings, so
// backslashes are themselves).
std::string Literal(std::string_view text);

// Where a statement names the schema that holds the base (found once per
// connection, see SchemaVersion), so nothing on the session's search path,
// a temporary table of the same name first of all, is taken for it.
constexpr std::string_view SchemaMark = "{base}";
// The statement's text with the schema, a quoted name, in place of the mark.
std::string InSchema(std::string_view sql, std::string_view schema);

struct Statement {
  const char* Name;  // what it is, for people reading the code
  std::string Sql;
  // Several statements sent as one, without parameters, answered in text:
  // one round trip, so no answer comes between them.
  bool Script = false;
  // Its place among the statements prepared once per connection (the hot
  // ones: each desk runs them again and again); -1: sent whole each time.
  int Slot = -1;
};

// The tables, in the order they are created.
extern const Statement SchemaStatements[5];

extern const Statement BeginWork;
extern const Statement BeginByName;  // the base found by its name: the schema looked for, init
extern const Statement BeginGrant;
extern const Statement BeginSnapshot;  // one moment for a copy or an export
extern const Statement BeginRead;
extern const Statement CommitWork;
extern const Statement FirstRow;
extern const Statement SchemaExists;
extern const Statement SchemaVersion;
extern const Statement RecordCount;
extern const Statement FindNumber;
extern const Statement ReadFrom;
extern const Statement Append;
extern const Statement Appended;
extern const Statement Book;
// The same two writes as scripts of one request each, with the settings a
// desk's transaction relies on (see BeginWork): the first attempt of each.
// The bytes go as hexadecimal digits that decode() reads, which no setting
// of the session changes.
Statement AppendAlone(std::string_view record, std::string_view token, std::int64_t key);
Statement BookAlone(std::int64_t position, std::string_view entry, std::string_view token,
                    std::int64_t key);
std::string HexBytes(std::string_view bytes);
extern const Statement Booked;
extern const Statement BeginBounded;  // a transaction that may not sit idle
extern const Statement TryLockToken;
extern const Statement LockToken;
extern const Statement ClaimCommit;
extern const Statement FreshActivity;
extern const Statement EndAbandoned;
extern const Statement OwnKeyHolders;
extern const Statement LogFrom;
extern const Statement LockForLoad;
extern const Statement AnyEntry;
extern const Statement LoadRecords;
// The load's count set and its transaction committed, in one round trip.
Statement CountAndCommit(std::uint64_t count);
extern const Statement LoadEntry;
extern const Statement LoadDone;

constexpr std::uint32_t LoadPieceRecords = 10000;  // records per statement of a load
constexpr std::int64_t LogPieceRows = 1000;        // log entries per read

}  // namespace Storage::Server::Sql
