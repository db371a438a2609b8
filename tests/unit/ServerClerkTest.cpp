// A clerk's database role: every direct write refused, the desk's own two
// changes allowed through the base owner's functions, each row marked with
// who made it.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>

#include "TestServer.h"
#include "storage/PlaneRecord.h"
#include "storage/ServerClerk.h"
#include "storage/ServerReporting.h"

namespace {

// Both fields stay empty when a statement ran but gave no row, so a check for success compares
// Error with an empty string.
struct Outcome {
  std::string Value;  // the first field, when it ran
  std::string Error;  // the server's message, when it failed
};

// Every call opens and closes a connection of its own, so a session setting such as a search path
// lasts for one call. With several commands in sql, PQexec hands back the result of the last one
// run.
Outcome Statement(const std::string& uri, const std::string& sql) {
  PGconn* connection = PQconnectdb(uri.c_str());
  Outcome outcome;
  PGresult* result = PQexec(connection, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
    // A command such as UPDATE succeeds without rows, and then there is no field to read.
    if (PQntuples(result) > 0) outcome.Value = PQgetvalue(result, 0, 0);
  } else {
    outcome.Error = PQresultErrorMessage(result);
  }
  PQclear(result);
  PQfinish(connection);
  return outcome;
}

std::string RecordLiteral(std::uint16_t number, std::uint16_t seats) {
  Base::PlaneRecord plane;
  plane.Number = number;
  plane.Seat = seats;
  const Base::RecordBytes bytes = Base::EncodeRecord(plane);
  std::string hex = "'\\x";
  for (const std::uint8_t byte : bytes) {
    // The high half goes first: a byte of 100 is 0x64 and adds "64".
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex + "'::bytea";
}

class ClerkRole : public testing::Test {
 protected:
  void SetUp() override {
    Owner = TestServer::NewBase();
    for (const std::string& statement : Base::ReportingStatements()) TestServer::Query(Owner, statement);
    for (const std::string& statement : Base::ClerkStatements()) TestServer::Query(Owner, statement);
    // Roles belong to the whole PostgreSQL server, not to one database, so an earlier test may
    // have left this one behind; the duplicate is swallowed. The role has to exist before the
    // grant below names it.
    TestServer::Query(Owner, "DO $$ BEGIN CREATE ROLE orvellan_clerk_test LOGIN;"
                             " EXCEPTION WHEN duplicate_object THEN NULL; END $$");
    TestServer::Query(Owner, Base::GrantClerk("orvellan_clerk_test"));
    Clerk = TestServer::AsUser(Owner, "orvellan_clerk_test");
    // This plane gets position 0, the one the tests book on, and has a single free seat.
    TestServer::Query(Owner, "SELECT orvellan_add_plane(" + RecordLiteral(100, 1) + ", NULL)");
  }
  std::string Owner;
  std::string Clerk;
};

TEST_F(ClerkRole, EveryDirectWriteIsRefused) {
  const std::string writes[] = {
      "UPDATE orvellan_plane SET record = set_byte(record, 33, 231)",
      "UPDATE orvellan_booking SET entry = '\\x00'",
      "INSERT INTO orvellan_booking (plane_number, entry) VALUES (100, '\\x00')",
      "INSERT INTO orvellan_plane (position, record) VALUES (7, " + RecordLiteral(7, 9) + ")",
      "UPDATE orvellan_base SET next_position = 0",
      "DELETE FROM orvellan_plane",
      "DELETE FROM orvellan_booking",
      "TRUNCATE orvellan_booking",
  };
  for (const std::string& write : writes)
    EXPECT_NE(Statement(Clerk, write).Error.find("permission denied"), std::string::npos) << write;
  EXPECT_EQ(Statement(Owner, "SELECT free_seats FROM orvellan_planes").Value, "1");
}

TEST_F(ClerkRole, TheDesksChangesGoThroughAndSayWhoMadeThem) {
  EXPECT_EQ(Statement(Clerk, "SELECT number FROM orvellan_plane").Value, "100");  // it reads
  const Outcome added =
      Statement(Clerk, "SELECT orvellan_add_plane(" + RecordLiteral(200, 5) + ", '\\x01')");
  EXPECT_EQ(added.Error, "");
  EXPECT_EQ(added.Value, "1");
  // Plane 0 has one seat: the first booking takes it and returns t, the second finds none and
  // returns f, without an error.
  EXPECT_EQ(Statement(Clerk, "SELECT orvellan_book(0, '\\x41', '\\x02')").Value, "t");
  EXPECT_EQ(Statement(Clerk, "SELECT orvellan_book(0, '\\x42', '\\x03')").Value, "f");  // none left
  EXPECT_EQ(Statement(Owner, "SELECT free_seats || ' ' || added_by FROM orvellan_planes WHERE number = 200")
                .Value,
            "5 orvellan_clerk_test");
  // One row, not two: the refused booking left nothing behind. The mark is the clerk's login,
  // although the function is the owner's.
  EXPECT_EQ(Statement(Owner, "SELECT count(*) || ' ' || min(booked_by) FROM orvellan_booking").Value,
            "1 orvellan_clerk_test");
  EXPECT_EQ(Statement(Owner, "SELECT free_seats FROM orvellan_planes WHERE number = 100").Value, "0");
}

TEST_F(ClerkRole, ASearchPathOfTheClerksOwnCannotRedirectTheFunctions) {
  // A table of the caller's in front of the base's would be written instead
  // if the functions took the caller's search path.
  TestServer::Query(Owner, "CREATE SCHEMA IF NOT EXISTS clerk_trap AUTHORIZATION orvellan_clerk_test");
  // LIKE gives the trap the same columns, so a redirected insert would find a table that fits.
  Statement(Clerk, "CREATE TABLE clerk_trap.orvellan_booking (LIKE public.orvellan_booking)");
  // The SET and the call travel in one string, because the next Statement would start a new
  // session with the default path.
  EXPECT_EQ(Statement(Clerk, "SET search_path = clerk_trap, public; SELECT orvellan_book(0, '\\x41', NULL)").Error,
            "");
  EXPECT_EQ(Statement(Owner, "SELECT count(*) FROM public.orvellan_booking").Value, "1");
}

}  // namespace
