#include "storage/ServerStatements.h"

#include "storage/PlaneRecord.h"

namespace Base::Sql {

namespace {

std::string Byte(std::size_t offset) { return "get_byte(record, " + std::to_string(offset) + ")"; }

// A 16-bit field of the record, low byte first.
std::string Word(std::size_t offset) {
  return "(" + Byte(offset) + " + 256 * " + Byte(offset + 1) + ")";
}

const std::string Size = std::to_string(RecordSize);
const std::string Seats = Word(SeatOffset);
const std::string SeatLow = std::to_string(SeatOffset);
const std::string SeatHigh = std::to_string(SeatOffset + 1);

// Every write takes its token's advisory lock before anything else and
// holds it to its transaction's end, so a retry can wait for it.
const std::string TokenLock = "lock AS (SELECT pg_advisory_xact_lock($3::bigint))";

}  // namespace

// One row of orvellan_base holds the schema version and the next free
// position: adding a plane updates that row, so adders queue on its lock
// and positions stay dense and in commit order.
const Statement SchemaStatements[5] = {
    {"", "CREATE TABLE orvellan_base ("
         " schema_version integer NOT NULL,"
         " next_position bigint NOT NULL)"},
    {"", "CREATE UNIQUE INDEX orvellan_base_one_row ON orvellan_base ((true))"},
    {"", "CREATE TABLE orvellan_plane ("
         " position bigint PRIMARY KEY,"
         " record bytea NOT NULL CHECK (length(record) = " + Size + "),"
         " request bytea UNIQUE,"
         " number integer GENERATED ALWAYS AS " + Word(NumberOffset) + " STORED)"},
    {"", "CREATE INDEX orvellan_plane_number ON orvellan_plane (number, position)"},
    {"", "CREATE TABLE orvellan_booking ("
         " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
         " plane_number integer,"
         " booked_at timestamptz,"
         " entry bytea NOT NULL,"
         " request bytea UNIQUE)"},
};

const Statement BeginWork = {"", "BEGIN"};
const Statement BeginSnapshot = {"", "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"};
const Statement CommitWork = {"", "COMMIT"};
const Statement FirstRow = {"", "INSERT INTO orvellan_base VALUES ($1, 0)"};
const Statement SchemaExists = {"", "SELECT to_regclass('orvellan_base') IS NOT NULL"};
// Read once per connection, which also asks the session to look every
// second whether its client is still there: a desk that left in the middle
// of a statement (the break, with no cancel sent) has its statement ended
// then rather than when it would next write to the desk.
const Statement SchemaVersion = {
    "", "SELECT schema_version, (SELECT set_config(name, '1000', false) FROM pg_settings"
        " WHERE name = 'client_connection_check_interval') FROM orvellan_base"};
// The hot statements, prepared once per connection (Slot 0 to 4).
const Statement RecordCount = {"count", "SELECT next_position FROM orvellan_base", false, 0};
const Statement FindNumber = {
    "find",
    "SELECT position, record FROM orvellan_plane WHERE number = $1 ORDER BY position LIMIT 1",
    false, 1};
// Bounded by the positions asked for: a plane moved far by hand cannot make
// a listing read it again and again.
const Statement ReadFrom = {
    "read",
    "SELECT position, record FROM orvellan_plane WHERE position >= $1 AND position < $1 + $2"
    " ORDER BY position",
    false, 2};
const Statement Append = {
    "add",
    "WITH " + TokenLock + ","
    " next AS (UPDATE orvellan_base SET next_position = next_position + 1"
    " WHERE EXISTS (SELECT FROM lock) RETURNING next_position - 1 AS position)"
    " INSERT INTO orvellan_plane (position, record, request) SELECT position, $1, $2 FROM next",
    false, 3};
const Statement Appended = {"", "SELECT 1 FROM orvellan_plane WHERE request = $1"};
// Only the two seat bytes change. A second desk's update of the same plane
// waits for the first and then looks at the seats again, so the last seat
// is sold once.
const Statement Book = {
    "book",
    "WITH " + std::string("lock AS (SELECT pg_advisory_xact_lock($4::bigint)),") +
    " sold AS (UPDATE orvellan_plane SET record = set_byte(set_byte(record, " + SeatLow + ", (" +
    Seats + " - 1) % 256), " + SeatHigh + ", (" + Seats + " - 1) / 256)"
    " WHERE position = $1 AND (" + Byte(SeatOffset) + " <> 0 OR " + Byte(SeatOffset + 1) +
    " <> 0) AND EXISTS (SELECT FROM lock)"
    " RETURNING number)"
    " INSERT INTO orvellan_booking (plane_number, booked_at, entry, request)"
    " SELECT number, now(), $2, $3 FROM sold",
    false, 4};
const Statement Booked = {"", "SELECT 1 FROM orvellan_booking WHERE request = $1"};
const Statement TryLockToken = {"", "SELECT pg_try_advisory_xact_lock($1::bigint)"};
// A session that holds the token's lock and sits in its transaction
// waiting for a command is a load whose client is gone (the commit never
// came): nothing else holds that token, and only ending it ends the wait.
const Statement EndAbandoned = {
    "", "SELECT pg_terminate_backend(l.pid) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid"
        " WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1"
        " AND l.classid = (($1::bigint >> 32) & 4294967295)::oid"
        " AND l.objid = ($1::bigint & 4294967295)::oid"
        " AND a.state = 'idle in transaction' AND a.pid <> pg_backend_pid()"};
const Statement LogFrom = {
    "", "SELECT id, entry FROM orvellan_booking WHERE id > $1 ORDER BY id LIMIT $2"};
const Statement LockForLoad = {"", "SELECT next_position FROM orvellan_base FOR UPDATE"};
const Statement AnyEntry = {"", "SELECT EXISTS (SELECT 1 FROM orvellan_booking)"};
// A piece of many records in one parameter, so a large base is loaded in
// few statements; the first carries the load's token.
const Statement LoadRecords = {
    "", "INSERT INTO orvellan_plane (position, record, request)"
        " SELECT $1::bigint + i, substring($2::bytea FROM i * " + Size + " + 1 FOR " + Size + "),"
        " CASE WHEN i = 0 THEN $3::bytea END"
        " FROM generate_series(0, length($2::bytea) / " + Size + " - 1) AS i"};
Statement CountAndCommit(std::uint64_t count) {
  return {"", "UPDATE orvellan_base SET next_position = " + std::to_string(count) + "; COMMIT", true};
}
const Statement LoadEntry = {
    "", "INSERT INTO orvellan_booking (plane_number, entry, request) VALUES ($1, $2, $3)"};
const Statement LoadDone = {
    "", "SELECT 1 WHERE EXISTS (SELECT 1 FROM orvellan_plane WHERE request = $1)"
        " OR EXISTS (SELECT 1 FROM orvellan_booking WHERE request = $1)"};

}  // namespace Base::Sql
