#include "storage/server/ServerClerk.h"

#include "storage/PassengerEntry.h"
#include "storage/PlaneRecord.h"
#include "storage/server/ServerReporting.h"
#include "storage/server/ServerStatements.h"

namespace Storage::Server {

namespace {

std::string Offset(std::size_t offset) { return std::to_string(offset); }

// The free seats.
std::string Seats() { return Sql::RecordWord(Storage::SeatOffset); }

// A name as SQL quotes it: in double quotes, inner ones doubled.
std::string Identifier(const std::string& name) {
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Runs the statement with %I standing for the schema the tables are in, so
// the functions find them and nothing a caller put on its search path.
std::string InSchema(const std::string& statement) {
  return "DO $orvellan$ BEGIN EXECUTE format(" + Sql::Literal(statement) +
         ", current_schema()); END $orvellan$";
}

constexpr const char* AddPlaneSignature = "orvellan_add_plane(bytea, bytea, bigint)";
constexpr const char* BookSignature = "orvellan_book(bigint, bytea, bytea, bigint)";

// A byte of the record, as PL/pgSQL reads it from the variable plane.
std::string PlaneByte(std::size_t offset) { return "get_byte(plane, " + Offset(offset) + ")"; }

// The SQL text as bytes, for comparing with an entry's.
std::string AsBytes(const std::string& text) { return "convert_to(" + text + ", 'UTF8')"; }

// Every byte one the desk's line entry takes: 32 to 255 but 127.
constexpr const char* TypedBytesPattern = "'^([2-6][0-9a-f]|7[0-9a-e]|[89a-f][0-9a-f])*$'";

// The longest entry a desk writes: its labels, three answers, the plane's
// number, destination and departure (255:255), the hyphens and seven line ends.
std::size_t LongestEntry() {
  std::size_t length =
      3 * Storage::LongestAnswer + 5 + Storage::DestinationCapacity + 7 + Storage::SeparatorLength + 7 * 2;
  for (const std::string_view label : Storage::EntryLabels) length += label.size();
  return length;
}

// Each function gives the session that calls it bounds for the rest of its
// transaction: one that holds what the function locked and then waits
// (a clerk's own transaction left open) is ended, and its waits for a lock
// are given up, so it cannot hold the desks up without end.
std::string Bounds() {
  return " PERFORM set_config('idle_in_transaction_session_timeout', '" +
         std::to_string(HeldIdleSeconds * 1000) + "', true);"
         " PERFORM set_config('lock_timeout', '" + std::to_string(LockWaitSeconds * 1000) + "', true);";
}

// Refuses, with the reason, what the function was asked to store.
std::string Refuse(const std::string& what) {
  return " IF fault IS NOT NULL THEN RAISE EXCEPTION '" + what +
         " is not one a desk writes: %', fault USING ERRCODE = 'invalid_parameter_value'; END IF;";
}

// A record's bytes are taken as they are (35 of them, as the table checks):
// every reader takes a destination's length as at most its capacity, as a
// base written elsewhere may hold more.
std::string AddPlaneFunction() {
  return "CREATE OR REPLACE FUNCTION orvellan_add_plane(new_record bytea, new_request bytea,"
         " lock_key bigint) RETURNS bigint LANGUAGE plpgsql SECURITY DEFINER AS $orvellan$"
         " DECLARE added bigint;"
         " BEGIN PERFORM pg_advisory_xact_lock(lock_key);" + Bounds() +
         " WITH next AS (UPDATE orvellan_base SET next_position = next_position + 1"
         " RETURNING next_position - 1 AS position)"
         " INSERT INTO orvellan_plane (position, record, request)"
         " SELECT position, new_record, new_request FROM next RETURNING position INTO added;"
         " RETURN added; END $orvellan$";
}

// The entry as a desk writes one (see PassengerEntry.h): seven lines, each
// with its label, the plane's own number, destination and departure, the
// passenger's three answers as the desk's line entry takes them, and the
// hyphens. Only the two seat bytes change, and only where a seat is left: a
// second booking of the plane waits for the first, then looks again.
std::string BookFunction() {
  const std::string seats = Seats();
  const std::string lowered = "(" + seats + " - 1)";
  std::string labels;
  for (const std::string_view label : Storage::EntryLabels)
    labels += (labels.empty() ? "" : ", ") + AsBytes(Sql::Literal(label));
  const std::string destination = "substring(plane FROM " + Offset(Storage::DestinationOffset + 2) +
                                  " FOR least(" + PlaneByte(Storage::DestinationOffset) + ", " +
                                  std::to_string(Storage::DestinationCapacity) + "))";
  const std::string departure = AsBytes("orvellan_clock(" + PlaneByte(Storage::DepartureOffset + 1) + ", " +
                                        PlaneByte(Storage::DepartureOffset) + ")");
  return "CREATE OR REPLACE FUNCTION orvellan_book(plane_position bigint, new_entry bytea,"
         " new_request bytea, lock_key bigint) RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER"
         " AS $orvellan$ DECLARE booked boolean; plane bytea; plane_number integer;"
         " rest bytea := new_entry; line bytea; field bytea; wanted bytea; cut integer; fault text;"
         " labels bytea[] := ARRAY[" + labels + "];"
         " BEGIN PERFORM pg_advisory_xact_lock(lock_key);" + Bounds() +
         " SELECT p.record, p.number INTO plane, plane_number FROM orvellan_plane p"
         " WHERE p.position = plane_position;"
         " IF NOT FOUND THEN RETURN false; END IF;"
         " IF length(new_entry) > " + std::to_string(LongestEntry()) + " THEN"
         " fault := format('%s bytes', length(new_entry));"
         " ELSE FOR i IN 1..7 LOOP"
         " cut := position(decode('0d0a', 'hex') IN rest);"
         " IF cut = 0 THEN fault := format('line %s does not end with CR LF', i); EXIT; END IF;"
         " line := substring(rest FROM 1 FOR cut - 1); rest := substring(rest FROM cut + 2);"
         " IF i = 7 THEN"
         " IF line <> " + AsBytes("repeat('-', " + std::to_string(Storage::SeparatorLength) + ")") +
         " THEN fault := 'line 7 is not the line of hyphens'; END IF;"
         " ELSIF substring(line FROM 1 FOR length(labels[i])) <> labels[i] THEN"
         " fault := format('line %s has not its label', i); EXIT;"
         " ELSE field := substring(line FROM length(labels[i]) + 1);"
         " wanted := CASE i WHEN 3 THEN " + AsBytes("plane_number::text") +
         " WHEN 4 THEN " + destination + " WHEN 5 THEN " + departure + " END;"
         " IF wanted IS NOT NULL AND field <> wanted THEN"
         " fault := format('line %s is not the plane''s', i); EXIT; END IF;"
         " IF wanted IS NULL AND (length(field) NOT BETWEEN 1 AND " + std::to_string(Storage::LongestAnswer) +
         " OR encode(field, 'hex') !~ " + TypedBytesPattern + ") THEN"
         " fault := format('line %s holds no answer the desk takes', i); EXIT; END IF;"
         " END IF; END LOOP;"
         " IF fault IS NULL AND length(rest) > 0 THEN fault := 'bytes follow its seventh line'; END IF;"
         " END IF;" + Refuse("the entry") +
         " WITH sold AS (UPDATE orvellan_plane SET record = set_byte(set_byte(record, " +
         Offset(Storage::SeatOffset) + ", " + lowered + " % 256), " + Offset(Storage::SeatOffset + 1) + ", " +
         lowered + " / 256) WHERE position = plane_position AND " + seats +
         " > 0 RETURNING number),"
         " stored AS (INSERT INTO orvellan_booking (plane_number, booked_at, entry, request)"
         " SELECT number, now(), new_entry, new_request FROM sold RETURNING 1)"
         " SELECT EXISTS (SELECT 1 FROM stored) INTO booked;"
         " RETURN booked; END $orvellan$";
}

}  // namespace

std::vector<std::string> ClerkStatements() {
  return {
      // One row of orvellan_base counts the positions: adders queue on its
      // lock, so positions stay dense and in commit order.
      // Each write takes its request token's lock first and holds it to the
      // end of its transaction, so a retry can wait for it (see ServerBase).
      // In PL/pgSQL, so each session plans the statements once.
      AddPlaneFunction(),
      BookFunction(),
      InSchema(std::string("ALTER FUNCTION ") + AddPlaneSignature + " SET search_path = %I, pg_temp"),
      InSchema(std::string("ALTER FUNCTION ") + BookSignature + " SET search_path = %I, pg_temp"),
      std::string("REVOKE ALL ON FUNCTION ") + AddPlaneSignature + ", " + BookSignature +
          " FROM PUBLIC",
      MakeRole(ClerkRole),
      ForRole(ClerkRole, std::string("GRANT USAGE ON SCHEMA %I TO ") + ClerkRole),
      ForRole(ClerkRole, std::string("REVOKE ALL ON orvellan_base, orvellan_plane, orvellan_booking FROM ") +
                             ClerkRole),
      ForRole(ClerkRole, std::string("GRANT SELECT ON orvellan_base, orvellan_plane, orvellan_booking TO ") +
                             ClerkRole),
      ForRole(ClerkRole, std::string("GRANT EXECUTE ON FUNCTION ") + AddPlaneSignature + ", " +
                             BookSignature + " TO " + ClerkRole),
  };
}

std::string GrantClerk(const std::string& role) {
  return std::string("GRANT ") + ClerkRole + " TO " + Identifier(role);
}

}  // namespace Storage::Server
