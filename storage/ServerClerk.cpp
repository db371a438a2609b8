#include "storage/ServerClerk.h"

#include "storage/PlaneRecord.h"
#include "storage/ServerReporting.h"
#include "storage/ServerStatements.h"

namespace Base {

namespace {

std::string Offset(std::size_t offset) { return std::to_string(offset); }

// The free seats.
std::string Seats() { return Sql::RecordWord(SeatOffset); }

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

}  // namespace

std::vector<std::string> ClerkStatements() {
  const std::string seats = Seats();
  const std::string lowered = "(" + seats + " - 1)";
  return {
      // One row of orvellan_base counts the positions: adders queue on its
      // lock, so positions stay dense and in commit order.
      // Each write takes its request token's lock first and holds it to the
      // end of its transaction, so a retry can wait for it (see ServerBase).
      "CREATE OR REPLACE FUNCTION orvellan_add_plane(new_record bytea, new_request bytea,"
      " lock_key bigint) RETURNS bigint LANGUAGE plpgsql SECURITY DEFINER AS $orvellan$"
      " DECLARE added bigint;"
      " BEGIN PERFORM pg_advisory_xact_lock(lock_key);"
      " WITH next AS (UPDATE orvellan_base SET next_position = next_position + 1"
      " RETURNING next_position - 1 AS position)"
      " INSERT INTO orvellan_plane (position, record, request)"
      " SELECT position, new_record, new_request FROM next RETURNING position INTO added;"
      " RETURN added; END $orvellan$",
      // Only the two seat bytes change, and only where a seat is left: a
      // second booking of the plane waits for the first, then looks again.
      // In PL/pgSQL, so each session plans the two statements once.
      "CREATE OR REPLACE FUNCTION orvellan_book(plane_position bigint, new_entry bytea,"
      " new_request bytea, lock_key bigint) RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER"
      " AS $orvellan$ DECLARE booked boolean;"
      " BEGIN PERFORM pg_advisory_xact_lock(lock_key);"
      " WITH sold AS (UPDATE orvellan_plane SET record = set_byte(set_byte(record, " +
          Offset(SeatOffset) + ", " + lowered + " % 256), " + Offset(SeatOffset + 1) + ", " +
          lowered + " / 256) WHERE position = plane_position AND " + seats +
          " > 0 RETURNING number),"
          " stored AS (INSERT INTO orvellan_booking (plane_number, booked_at, entry, request)"
          " SELECT number, now(), new_entry, new_request FROM sold RETURNING 1)"
          " SELECT EXISTS (SELECT 1 FROM stored) INTO booked;"
          " RETURN booked; END $orvellan$",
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

}  // namespace Base
