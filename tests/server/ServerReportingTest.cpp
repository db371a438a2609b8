// The reporting views of a server-held base, read with plain SQL, against
// what the desk itself shows and logs for the same records.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>

#include "Planes.h"
#include "TestServer.h"
#include "storage/ClockTimeText.h"
#include "storage/PlaneRecord.h"
#include "storage/server/ServerReporting.h"
#include "text/CodePage.h"
#include "text/Utf8Decode.h"

namespace {

// Code page 866 bytes of UTF-8 text typed at the desk.
std::string CodePageBytes(std::string_view utf8) {
  // Each pass consumes one character: Used says how many UTF-8 bytes it took, so the 12 bytes of
  // "Москва" become 6, one per letter.
  std::string bytes;
  std::size_t at = 0;
  while (at < utf8.size()) {
    const Text::Utf8Decoded step = Text::DecodeUtf8(utf8.substr(at));
    bytes += static_cast<char>(Text::CodePageByte(step.Character));
    at += step.Used;
  }
  return bytes;
}

// Writes the bytes as a bytea literal, two hex digits each: the byte 0x41 gives '\x41'::bytea.
// Quotes, line ends and bytes above 127 thus need no escaping in the SQL around them.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex = "'\\x";
  for (const char c : bytes) {
    // Without the cast a byte above 127 could be negative where char is signed, and byte >> 4
    // would index before the table.
    const auto byte = static_cast<unsigned char>(c);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex + "'::bytea";
}

// The fields that differ between the test's planes; Encoded fills in the others. A ClockTime lists
// its minutes first, so {30, 2} is 02:30.
struct Plane {
  std::uint16_t Number;
  std::string Destination;  // code page 866 bytes
  Storage::ClockTime Time, Departure;
  std::uint16_t Seat;
};

// Distance and price are fixed, as the expected rows spell them out. 65535 would read as -1 if the
// view took the price for a signed 16-bit number.
Storage::RecordBytes Encoded(const Plane& plane) {
  return Storage::EncodeRecord(Planes::Plane({.Number = plane.Number,
                                           .Destination = plane.Destination,
                                           .Distance = 1234,
                                           .Time = plane.Time,
                                           .Departure = plane.Departure,
                                           .Arrive = Storage::ArrivalTime(plane.Time, plane.Departure),
                                           .Price = 65535,
                                           .Seat = plane.Seat}));
}

// The error a statement fails with, or "" when it does not fail.
std::string Refusal(const std::string& uri, const std::string& sql) {
  PGconn* connection = PQconnectdb(uri.c_str());
  PGresult* result = PQexec(connection, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  // The message belongs to the result, so it is copied into a string before PQclear frees it.
  std::string refusal =
      status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK ? "" : PQresultErrorMessage(result);
  PQclear(result);
  PQfinish(connection);
  return refusal;
}

void MakeViews(const std::string& uri) {
  for (const std::string& statement : Storage::Server::ReportingStatements())
    TestServer::Query(uri, statement);
}

// The same record bytes are read twice, by the view's SQL in the server and by DecodeRecord and
// FormatTime here, and the two texts must agree row for row.
TEST(ServerReporting, PlanesReadAsTheDeskShowsThem) {
  const std::string uri = TestServer::NewBase();
  MakeViews(uri);
  const Plane planes[] = {
      {100, CodePageBytes("Москва"), {30, 2}, {5, 7}, 3},
      {200, CodePageBytes("Санкт-Петербург"), {0, 0}, {255, 255}, 0},  // odd times as stored
      {65535, "O'Hare \x01", {59, 23}, {1, 0}, 65535},  // a quote, and a byte shown as ☺
  };
  for (std::size_t i = 0; i < std::size(planes); ++i)
    TestServer::Query(uri, "INSERT INTO orvellan_plane (position, record) VALUES (" +
                               std::to_string(i) + ", " + Hex(Planes::Bytes(Encoded(planes[i]))) + ")");
  // concat_ws skips nulls, so a column that came back null would shorten its row and fail the
  // comparison.
  const std::string rows = TestServer::Query(
      uri,
      "SELECT string_agg(concat_ws('|', position, number, destination, distance, flight_time,"
      " departure, arrival, price, free_seats), E'\\n' ORDER BY position) FROM orvellan_planes");
  std::string expected;
  for (std::size_t i = 0; i < std::size(planes); ++i) {
    const Storage::PlaneRecord record = Storage::DecodeRecord(Encoded(planes[i]));
    if (i > 0) expected += "\n";
    expected += std::to_string(i) + "|" + std::to_string(record.Number) + "|" +
                Storage::Server::ReportedText(record.Destination.View()) + "|1234|" +
                std::string(Storage::FormatTime(record.Time).View()) + "|" +
                std::string(Storage::FormatTime(record.Departure).View()) + "|" +
                std::string(Storage::FormatTime(record.Arrive).View()) + "|65535|" +
                std::to_string(record.Seat);
  }
  EXPECT_EQ(rows, expected);
  // Written out by hand, so an error shared by the view and the C++ formatting still shows: 02:30
  // of flight from 07:05 arrives at 09:35.
  EXPECT_NE(rows.find("0|100|Москва|1234|02:30|07:05|09:35|"), std::string::npos) << rows;
  EXPECT_NE(rows.find("255:255"), std::string::npos) << rows;
  EXPECT_NE(rows.find("O'Hare ☺"), std::string::npos) << rows;
}

TEST(ServerReporting, BookingsAreTheLogsLinesAndWhoMadeThem) {
  const std::string uri = TestServer::NewBase();
  MakeViews(uri);
  const std::string entry = CodePageBytes(
      "Name: Иванов Иван\r\nPassport number: 4510 123456\r\nPlane number: 100\r\n"
      "Destination: Москва\r\nDeparture: 07:05\r\nSeat: 12А\r\n"
      "------------------------------------\r\n");
  TestServer::Query(uri, "INSERT INTO orvellan_booking (plane_number, booked_at, entry) VALUES (100,"
                         " '2026-12-24 10:00+00', " + Hex(entry) + ")");
  // A copied log's last piece that is no whole entry is no booking.
  TestServer::Query(uri, "INSERT INTO orvellan_booking (plane_number, entry) VALUES (NULL, " +
                             Hex("Name: half") + ")");
  // The INSERT names nobody, yet booked_by must be filled; a true boolean comes through concat_ws
  // as t.
  EXPECT_EQ(TestServer::Query(uri, "SELECT concat_ws('|', plane_number, name, passport_number,"
                                   " destination, departure, seat, booked_by IS NOT NULL)"
                                   " FROM orvellan_bookings"),
            "100|Иванов Иван|4510 123456|Москва|07:05|12А|t");
  EXPECT_EQ(TestServer::Query(uri, "SELECT count(*) FROM orvellan_bookings"), "1");
}

TEST(ServerReporting, TheReaderRoleReadsTheViewsAndNothingElse) {
  const std::string uri = TestServer::NewBase();
  MakeViews(uri);
  MakeViews(uri);  // again: each statement may run on a base that has it
  // Roles belong to the whole cluster, not to one base, so this one may be left from an earlier
  // run; the handler then keeps it as it is.
  TestServer::Query(uri, "DO $$ BEGIN CREATE ROLE orvellan_report_test LOGIN IN ROLE " +
                             std::string(Storage::Server::ReaderRole) +
                             "; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
  const std::string reader = TestServer::AsUser(uri, "orvellan_report_test");
  // No plane or booking was stored, so a count of 0 shows that the query was allowed to run.
  EXPECT_EQ(TestServer::Query(reader, "SELECT count(*) FROM orvellan_planes"), "0");
  EXPECT_EQ(TestServer::Query(reader, "SELECT count(*) FROM orvellan_bookings"), "0");
  for (const char* table : {"orvellan_plane", "orvellan_booking", "orvellan_base"}) {
    // SELECT 1 names no column, yet PostgreSQL still asks for the right to read the table. Looking
    // for the text itself keeps another error, such as a missing table, from passing as a refusal.
    EXPECT_NE(Refusal(reader, std::string("SELECT 1 FROM ") + table).find("permission denied"),
              std::string::npos)
        << table;
  }
}

}  // namespace
