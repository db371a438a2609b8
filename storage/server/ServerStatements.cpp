#include "storage/server/ServerStatements.h"

#include "storage/PlaneRecord.h"

namespace Storage::Server::Sql {

namespace {

std::string Byte(std::size_t offset) { return "get_byte(record, " + std::to_string(offset) + ")"; }

const std::string Size = std::to_string(Storage::RecordSize);

}  // namespace

std::string RecordWord(std::size_t offset) {
  // Appended, not a literal + a temporary: GCC 12 at -O2 takes that for an
  // overlapping copy (-Wrestrict).
  return std::string("(").append(Byte(offset)).append(" + 256 * ").append(Byte(offset + 1)).append(")");
}

std::string Literal(std::string_view text) {
  std::string literal = "'";
  for (const char c : text) {
    if (c == '\'') literal += '\'';
    literal += c;
  }
  return literal + "'";
}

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
         " number integer GENERATED ALWAYS AS " + RecordWord(Storage::NumberOffset) + " STORED)"},
    {"", "CREATE INDEX orvellan_plane_number ON orvellan_plane (number, position)"},
    {"", "CREATE TABLE orvellan_booking ("
         " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
         " plane_number integer,"
         " booked_at timestamptz,"
         " entry bytea NOT NULL,"
         " request bytea UNIQUE)"},
};

// What a desk's transaction relies on, set in it: through a pooler another
// session of the login may have left its own settings on the server
// connection (a read-only default, a role without rights, a search path
// that finds nothing, a timeout of a millisecond). Each is taken back to
// what the login itself starts with (the role first: the search path may
// name it). The desk's statements name their schema, so the search path's
// temporary tables (searched first) are never theirs.
const std::string DeskSettings =
    "; SET LOCAL role TO DEFAULT; SET LOCAL search_path TO DEFAULT; SET LOCAL synchronous_commit TO DEFAULT"
    "; SET LOCAL statement_timeout TO DEFAULT; SET LOCAL lock_timeout TO DEFAULT"
    "; SET LOCAL idle_in_transaction_session_timeout TO DEFAULT";
// Where the base is found by its name (the schema looked for, init, grant):
// the login's search path with the temporary tables last, so that one named
// like the base's is not taken for it. Read from pg_settings, which costs
// most of a millisecond: once per connection.
const std::string TemporaryLast =
    "; SELECT pg_catalog.set_config('search_path', CASE WHEN reset_val = '' THEN 'pg_temp'"
    " ELSE reset_val || ', pg_temp' END, true) FROM pg_catalog.pg_settings WHERE name = 'search_path'";

const Statement BeginWork = {"", "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE" + DeskSettings, true};
const Statement BeginByName = {"", BeginWork.Sql + TemporaryLast, true};
// A retry's transaction and a load's: a session left in one by a client
// that went (its line cut with the server's side kept open) is ended by
// the server after a minute, and what it holds (the token's lock, the
// counter row) with it. Set for the transaction only: a pooler's server
// connection passes on to other sessions.
const Statement BeginBounded = {
    "", BeginWork.Sql + "; SET LOCAL idle_in_transaction_session_timeout = 60000", true};
// grant changes the tables' rights and, on an older base, the tables: a
// wait for a lock that desks, clerks or reports hold is given up soon, since
// while grant waits every booking queues behind it.
const Statement BeginGrant = {"", BeginByName.Sql + "; SET LOCAL lock_timeout = 1000", true};
const Statement BeginSnapshot = {
    "", "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" + DeskSettings, true};
// A read made again after another session's settings failed it (see
// ServerBase's ReadAlone).
const Statement BeginRead = {"", "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY" + DeskSettings, true};
const Statement CommitWork = {"", "COMMIT"};
const Statement FirstRow = {"", "INSERT INTO orvellan_base VALUES ($1, 0)"};
const Statement SchemaExists = {"", "SELECT to_regclass('orvellan_base') IS NOT NULL"};
// Read once per connection, in a transaction begun with BeginByName (so the
// base is found by the login's own search path), with the schema that holds
// it: the statements after it name that schema. It also asks the session to look every
// second whether its client is still there: a desk that left in the middle
// of a statement (the break, with no cancel sent) has its statement ended
// then rather than when it would next write to the desk.
const Statement SchemaVersion = {
    "", "SELECT b.schema_version, (SELECT set_config(name, '1000', false) FROM pg_settings"
        " WHERE name = 'client_connection_check_interval'),"
        " (SELECT quote_ident(n.nspname) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
        " WHERE c.oid = b.tableoid) FROM orvellan_base b"};
// The hot statements, prepared once per connection (Slot 0 to 4).
// With where the planes end, through the positions' index: positions are
// dense, so the count is the last position plus one.
const std::string PlanesEnd =
    "(SELECT coalesce(max(position) + 1, 0) FROM {base}.orvellan_plane)";
const Statement RecordCount = {"count", "SELECT next_position, " + PlanesEnd + " FROM {base}.orvellan_base",
                               false, 0};
const Statement FindNumber = {
    "find",
    "SELECT position, record FROM {base}.orvellan_plane WHERE number = $1 ORDER BY position LIMIT 1",
    false, 1};
// Bounded by the positions asked for: a plane moved far by hand cannot make
// a listing read it again and again.
const Statement ReadFrom = {
    "read",
    "SELECT position, record FROM {base}.orvellan_plane WHERE position >= $1 AND position < $1 + $2"
    " ORDER BY position",
    false, 2};
// The desk's two changes are functions owned by the base's owner (see
// ServerClerk.cpp), so a clerk's role needs no right to write a table.
const Statement Append = {"add", "SELECT {base}.orvellan_add_plane($1, $2, $3::bigint)", false, 3};
const Statement Appended = {"", "SELECT 1 FROM {base}.orvellan_plane WHERE request = $1"};
// A row when a seat was left and is now taken, with the entry stored.
const Statement Book = {"book", "SELECT 1 WHERE {base}.orvellan_book($1, $2, $3, $4::bigint)", false, 4};
const Statement Booked = {"", "SELECT 1 FROM {base}.orvellan_booking WHERE request = $1"};
const Statement TryLockToken = {"", "SELECT pg_try_advisory_xact_lock($1::bigint)"};
// A load holds its token's lock from its first row to its end, as the
// desk's writes do inside the clerks' functions.
const Statement LockToken = {"", "SELECT pg_advisory_xact_lock($1::bigint)"};
// A write of its own that touches no table (a clerk may write none): a
// transactional message in the server's log gives the transaction an id
// and a commit record, so its commit waits for the synchronous standby like
// any write's, and that covers every commit before it. A write found by its
// token may have become visible on the primary without reaching the
// standby (a commit whose wait for the standby was cut short by its
// session's end); it is trusted once this commit returns.
const Statement ClaimCommit = {"", "SELECT pg_catalog.pg_logical_emit_message(true, 'orvellan', 'settled')"};
// A session that holds the token's lock and sits in its transaction
// waiting for a command is a load whose client is gone (the commit never
// came): nothing else holds that token, and only ending it ends the wait.
// Every attempt of a desk's write runs as the desk's own login: a session
// of another login that holds the token's key (any login may read it from
// pg_locks and take it) is not the attempt, and could take the key only
// once the attempt, which took it first, had ended. The look waits only
// while a session of its own login holds the key or waits for it.
const Statement OwnKeyHolders = {
    "", "SELECT count(*) FROM pg_catalog.pg_locks l JOIN pg_catalog.pg_stat_activity a ON a.pid = l.pid"
        " WHERE l.locktype = 'advisory' AND l.objsubid = 1"
        " AND l.classid = (($1::bigint >> 32) & 4294967295)::oid"
        " AND l.objid = ($1::bigint & 4294967295)::oid"
        " AND a.usename = session_user AND a.pid <> pg_catalog.pg_backend_pid()"};
const Statement FreshActivity = {"", "SELECT pg_catalog.pg_stat_clear_snapshot()"};
const Statement EndAbandoned = {
    "", "SELECT pg_terminate_backend(l.pid) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid"
        " WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1"
        " AND l.classid = (($1::bigint >> 32) & 4294967295)::oid"
        " AND l.objid = ($1::bigint & 4294967295)::oid"
        " AND a.state = 'idle in transaction' AND a.pid <> pg_backend_pid()"};
const Statement LogFrom = {
    "", "SELECT id, entry FROM {base}.orvellan_booking WHERE id > $1 ORDER BY id LIMIT $2"};
const Statement LockForLoad = {
    "", "SELECT next_position, " + PlanesEnd + " FROM {base}.orvellan_base FOR UPDATE"};
const Statement AnyEntry = {"", "SELECT EXISTS (SELECT 1 FROM {base}.orvellan_booking)"};
// A piece of many records in one parameter, so a large base is loaded in
// few statements; the first carries the load's token.
const Statement LoadRecords = {
    "", "INSERT INTO {base}.orvellan_plane (position, record, request)"
        " SELECT $1::bigint + i, substring($2::bytea FROM i * " + Size + " + 1 FOR " + Size + "),"
        " CASE WHEN i = 0 THEN $3::bytea END"
        " FROM generate_series(0, length($2::bytea) / " + Size + " - 1) AS i"};
Statement CountAndCommit(std::uint64_t count) {
  return {"", "UPDATE {base}.orvellan_base SET next_position = " + std::to_string(count) + "; COMMIT", true};
}
const Statement LoadEntry = {
    "", "INSERT INTO {base}.orvellan_booking (plane_number, entry, request) VALUES ($1, $2, $3)"};
const Statement LoadDone = {
    "", "SELECT 1 WHERE EXISTS (SELECT 1 FROM {base}.orvellan_plane WHERE request = $1)"
        " OR EXISTS (SELECT 1 FROM {base}.orvellan_booking WHERE request = $1)"};

std::string HexBytes(std::string_view bytes) {
  std::string hex = "decode('";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex + "', 'hex')";
}

namespace {

// The write in the implicit transaction of one request: the settings and
// the call go in one message and their answer comes in one, so a write
// costs one round trip and its answer is the only one that can be lost.
Statement WriteAlone(const char* name, const std::string& call) {
  return {name, "SET TRANSACTION ISOLATION LEVEL READ COMMITTED READ WRITE" + DeskSettings + "; " + call,
          true};
}

}  // namespace

Statement AppendAlone(std::string_view record, std::string_view token, std::int64_t key) {
  return WriteAlone("add", "SELECT {base}.orvellan_add_plane(" + HexBytes(record) + ", " +
                               HexBytes(token) + ", " + std::to_string(key) + ")");
}

Statement BookAlone(std::int64_t position, std::string_view entry, std::string_view token,
                    std::int64_t key) {
  return WriteAlone("book", "SELECT 1 WHERE {base}.orvellan_book(" + std::to_string(position) + ", " +
                                HexBytes(entry) + ", " + HexBytes(token) + ", " +
                                std::to_string(key) + ")");
}

std::string InSchema(std::string_view sql, std::string_view schema) {
  std::string named;
  std::size_t from = 0;
  for (std::size_t mark; (mark = sql.find(SchemaMark, from)) != std::string_view::npos;
       from = mark + SchemaMark.size()) {
    named.append(sql.substr(from, mark - from));
    named.append(schema);
  }
  named.append(sql.substr(from));
  return named;
}

}  // namespace Storage::Server::Sql
