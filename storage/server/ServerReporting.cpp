#include "storage/server/ServerReporting.h"

#include <cstdint>

#include "storage/PassengerEntry.h"
#include "storage/PlaneRecord.h"
#include "storage/server/ServerStatements.h"
#include "text/CodePage.h"

namespace Storage::Server {

namespace {

using Sql::Literal;

// Byte 0 has no glyph of its own on the desk's screen (a blank); a report
// gives it one, as the export does, so it is not taken for a space.
constexpr std::string_view NullByteGlyph = "\u2400";

std::string GlyphOf(std::uint8_t byte) {
  if (byte == 0) return std::string(NullByteGlyph);
  if (byte >= 32 && byte < 127) return std::string(1, static_cast<char>(byte));
  return std::string(Text::Glyph(byte));
}

std::string Offset(std::size_t offset) { return std::to_string(offset); }

// A clock time at offset: its hours byte follows its minutes byte.
std::string Clock(std::size_t offset) {
  return "orvellan_clock(get_byte(record, " + Offset(offset + 1) + "), get_byte(record, " +
         Offset(offset) + "))";
}

std::string TextFunction() {
  std::string glyphs;
  for (int byte = 0; byte < 256; ++byte) {
    if (byte > 0) glyphs += ", ";
    glyphs += Literal(GlyphOf(static_cast<std::uint8_t>(byte)));
  }
  return "CREATE OR REPLACE FUNCTION orvellan_text(bytes bytea, keep_line_ends boolean DEFAULT false)"
         " RETURNS text LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $orvellan$"
         " SELECT coalesce(string_agg(CASE WHEN keep_line_ends AND b IN (10, 13) THEN chr(b)"
         " ELSE (ARRAY[" + glyphs + "]::text[])[b + 1] END, '' ORDER BY i), '')"
         " FROM (SELECT i, get_byte(bytes, i) AS b FROM generate_series(0, length(bytes) - 1) AS i) AS c"
         " $orvellan$";
}

// A line of an entry without its label; the whole line when the label is
// not there (an entry the desk did not write).
std::string EntryField(int line, std::string_view label) {
  return "orvellan_entry_field(entry, " + std::to_string(line) + ", " + Literal(label) + ")";
}

// The statement run only when the table lacks the column.
std::string IfNoColumn(const std::string& table, const std::string& column, const std::string& statement) {
  return "DO $orvellan$ BEGIN IF NOT EXISTS (SELECT FROM pg_attribute WHERE attrelid = " +
         Literal(table) + "::regclass AND attname = " + Literal(column) +
         " AND NOT attisdropped) THEN " + statement + "; END IF; END $orvellan$";
}

}  // namespace

std::string MakeRole(const std::string& role) {
  return "DO $orvellan$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = " +
         Literal(role) + ") THEN CREATE ROLE " + role +
         " NOLOGIN; END IF; EXCEPTION WHEN duplicate_object THEN NULL;"
         " WHEN insufficient_privilege THEN RAISE NOTICE 'no role " + role +
         ": % (an administrator makes it: CREATE ROLE " + role + " NOLOGIN)', SQLERRM;"
         " END $orvellan$";
}

std::string ForRole(const std::string& role, const std::string& statement) {
  return "DO $orvellan$ BEGIN IF EXISTS (SELECT FROM pg_roles WHERE rolname = " + Literal(role) +
         ") THEN EXECUTE format(" + Literal(statement) + ", current_schema()); END IF; END $orvellan$";
}

std::string ReportedText(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    text += byte == 10 || byte == 13 ? std::string(1, c) : GlyphOf(byte);
  }
  return text;
}

std::vector<std::string> ReportingStatements() {
  const std::string destination = "orvellan_text(substring(record FROM " +
                                  Offset(Storage::DestinationOffset + 2) + " FOR least(get_byte(record, " +
                                  Offset(Storage::DestinationOffset) + "), " +
                                  std::to_string(Storage::DestinationCapacity) + ")))";
  return {
      // Who made each row: the session's role, which a function running as
      // the base's owner does not change.
      // Only where missing (an ALTER TABLE locks the table whole even when
      // it changes nothing), the planes before the log, as a booking locks
      // them.
      IfNoColumn("orvellan_plane", "added_by",
                 "ALTER TABLE orvellan_plane ADD COLUMN IF NOT EXISTS added_at timestamptz DEFAULT now(),"
                 " ADD COLUMN IF NOT EXISTS added_by text DEFAULT session_user"),
      IfNoColumn("orvellan_booking", "booked_by",
                 "ALTER TABLE orvellan_booking ADD COLUMN IF NOT EXISTS booked_by text DEFAULT session_user"),
      TextFunction(),
      // HH:MM with at least two digits each, as the desk shows times.
      "CREATE OR REPLACE FUNCTION orvellan_clock(hours integer, minutes integer) RETURNS text"
      " LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $orvellan$"
      " SELECT CASE WHEN hours < 10 THEN '0' ELSE '' END || hours || ':' ||"
      " CASE WHEN minutes < 10 THEN '0' ELSE '' END || minutes $orvellan$",
      "CREATE OR REPLACE FUNCTION orvellan_entry_field(entry bytea, line integer, label text)"
      " RETURNS text LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $orvellan$"
      " SELECT CASE WHEN starts_with(l, label) THEN substr(l, length(label) + 1) ELSE l END"
      " FROM (SELECT split_part(orvellan_text(entry, true), E'\\r\\n', line) AS l) AS s $orvellan$",
      "CREATE OR REPLACE VIEW orvellan_planes AS SELECT position,"
      " " + Sql::RecordWord(Storage::NumberOffset) + " AS number,"
      " " + destination + " AS destination,"
      " " + Sql::RecordWord(Storage::DistanceOffset) + " AS distance,"
      " " + Clock(Storage::TimeOffset) + " AS flight_time,"
      " " + Clock(Storage::DepartureOffset) + " AS departure,"
      " " + Clock(Storage::ArriveOffset) + " AS arrival,"
      " " + Sql::RecordWord(Storage::PriceOffset) + " AS price,"
      " " + Sql::RecordWord(Storage::SeatOffset) + " AS free_seats,"
      " added_at, added_by"
      " FROM orvellan_plane",
      // The rows a copy made of a log's last piece that is no whole entry
      // have no plane number: they are no booking.
      "CREATE OR REPLACE VIEW orvellan_bookings AS SELECT id, plane_number,"
      " " + EntryField(1, Storage::NameLabel) + " AS name,"
      " " + EntryField(2, Storage::PassportLabel) + " AS passport_number,"
      " " + EntryField(4, Storage::DestinationLabel) + " AS destination,"
      " " + EntryField(5, Storage::DepartureLabel) + " AS departure,"
      " " + EntryField(6, Storage::SeatLabel) + " AS seat,"
      " booked_at, booked_by"
      " FROM orvellan_booking WHERE plane_number IS NOT NULL",
      MakeRole(ReaderRole),
      ForRole(ReaderRole, "GRANT USAGE ON SCHEMA %I TO " + std::string(ReaderRole)),
      ForRole(ReaderRole, "GRANT SELECT ON orvellan_planes, orvellan_bookings TO " +
                              std::string(ReaderRole)),
  };
}

}  // namespace Storage::Server
