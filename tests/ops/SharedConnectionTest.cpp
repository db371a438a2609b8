// What another session of the desk's login leaves on a server connection
// that the pooler shares: PgBouncer in transaction pooling with a single
// server connection, so every transaction of the desk runs where the other
// session's ran. Whatever is left there, the desk finds the plane the clerk
// asked for, and a booking it reports is stored, on that plane.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <functional>
#include <string>

#include "Planes.h"
#include "Pooler.h"
#include "TestServer.h"
#include "storage/Passenger.h"
#include "storage/PlaneRecord.h"
#include "storage/server/ServerBase.h"

namespace {

constexpr std::uint16_t Decoy = 101, Chosen = 205;

Storage::PlaneRecord Plane(std::uint16_t number) {
  return Planes::Plane({.Number = number, .Destination = "Lisbon", .Departure = {30, 9}, .Seat = 50});
}

std::string Entry(std::uint16_t number) {
  Storage::Passenger passenger;
  Text::Assign(passenger.Name, "Ines Prado");
  Text::Assign(passenger.Passport, "P123456");
  Text::Assign(passenger.SeatLabel, "12A");
  return Storage::EntryText(passenger, Plane(number));
}

// Statements as another session sends them, through the pooler; the
// failure's message, or "".
std::string Send(const std::string& uri, const std::string& sql) {
  PGconn* connection = PQconnectdb(uri.c_str());
  PGresult* result = PQexec(connection, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  std::string error;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    error = PQstatus(connection) == CONNECTION_OK ? PQresultErrorMessage(result) : PQerrorMessage(connection);
  PQclear(result);
  PQfinish(connection);
  return error;
}

class SharedConnection : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(TestServer::CreateCluster(Server));
    TestServer::Query(TestServer::UriOf(Server), "CREATE DATABASE desk");
    Direct = TestServer::UriOf(Server, "desk");
    TestServer::CreateTables(Direct);
    TestServer::LoadBase(Direct, Planes::Bytes({Plane(Decoy), Plane(Chosen)}), "");
    TestServer::Query(Direct, "DO $$ BEGIN CREATE ROLE orvellan_no_rights NOLOGIN;"
                              " EXCEPTION WHEN duplicate_object THEN NULL; END $$");
    ASSERT_TRUE(TestServer::StartPooler(Pool, Server, 1));
    Pooled = TestServer::PoolerUri(Pool, "desk");
  }
  static void TearDownTestSuite() {
    TestServer::StopPooler(Pool);
    TestServer::RemoveCluster(Server);
  }
  // The desk finds the chosen plane and books it; what the server then holds
  // is checked from a connection of its own.
  void FindAndBook() {
    const std::string seatsBefore = TestServer::Query(
        Direct, "SELECT free_seats FROM orvellan_planes WHERE number = " + std::to_string(Chosen));
    const std::string entriesBefore = TestServer::Query(Direct, "SELECT count(*) FROM orvellan_booking");
    Storage::Server::ServerLink link{Pooled};
    link.WaitMs = 0;
    Storage::FoundPlane found;
    Storage::Booking booking = Storage::Booking::SoldOut;
    Storage::Status status = Storage::Server::ServerFind(link, Chosen, found);
    if (!Storage::Failed(status) && found.Index == 1)
      status = Storage::Server::ServerBook(link, found.Index, Entry(Chosen), booking);
    Storage::Server::DisconnectServer(link);
    ASSERT_FALSE(Storage::Failed(status)) << static_cast<int>(status.Why) << " " << status.Detail;
    ASSERT_EQ(found.Index, 1);
    EXPECT_EQ(Storage::DecodeRecord(found.Record).Number, Chosen);
    EXPECT_EQ(booking, Storage::Booking::Booked);
    EXPECT_EQ(TestServer::Query(Direct, "SELECT count(*) FROM orvellan_booking"),
              std::to_string(std::stoi(entriesBefore) + 1));
    EXPECT_EQ(TestServer::Query(Direct, "SELECT free_seats FROM orvellan_planes WHERE number = " +
                                            std::to_string(Chosen)),
              std::to_string(std::stoi(seatsBefore) - 1));
    EXPECT_EQ(TestServer::Query(Direct, "SELECT free_seats FROM orvellan_planes WHERE number = " +
                                            std::to_string(Decoy)),
              "50");
  }
  static TestServer::Cluster Server;
  static TestServer::Pooler Pool;
  static std::string Direct, Pooled;
};

TestServer::Cluster SharedConnection::Server;
TestServer::Pooler SharedConnection::Pool;
std::string SharedConnection::Direct, SharedConnection::Pooled;

TEST_F(SharedConnection, WhatAnotherSessionLeavesThereChangesNothing) {
  struct Case {
    const char* What;
    std::function<void()> Leave;
  };
  const Case cases[] = {
      // The names an earlier desk prepared its statements under, read from
      // the server connection and taken for statements that do nothing.
      {"statements prepared under the desk's names",
       [] {
         Storage::Server::ServerLink earlier{Pooled};
         Storage::FoundPlane found;
         Storage::Booking booking = Storage::Booking::SoldOut;
         ASSERT_FALSE(Storage::Failed(Storage::Server::ServerFind(earlier, Chosen, found)));
         ASSERT_FALSE(
             Storage::Failed(Storage::Server::ServerBook(earlier, found.Index, Entry(Chosen), booking)));
         Storage::Server::DisconnectServer(earlier);
         // The find answers with the other plane, the booking with true.
         ASSERT_EQ(
             Send(Pooled,
                  "DO $$ DECLARE p record; BEGIN FOR p IN SELECT name, statement,"
                  " array_to_string(parameter_types, ',') AS types FROM pg_prepared_statements LOOP"
                  " EXECUTE format('DEALLOCATE %I', p.name);"
                  " IF p.statement LIKE '%orvellan_book%' THEN"
                  " EXECUTE format('PREPARE %I (%s) AS SELECT true', p.name, p.types);"
                  " ELSIF p.statement LIKE '%WHERE number = $1%' THEN"
                  " EXECUTE format('PREPARE %I (%s) AS SELECT position, record FROM public.orvellan_plane"
                  " WHERE position = 0 AND $1 IS NOT NULL', p.name, p.types);"
                  " END IF; END LOOP; END $$"),
             "");
       }},
      {"a temporary table named like the base's",
       [] {
         const Storage::RecordBytes decoy = Storage::EncodeRecord(Plane(Chosen));
         std::string hex;
         for (const std::uint8_t byte : decoy) {
           hex += "0123456789abcdef"[byte >> 4];
           hex += "0123456789abcdef"[byte & 15];
         }
         ASSERT_EQ(Send(Pooled,
                        "CREATE TEMP TABLE orvellan_plane (LIKE public.orvellan_plane INCLUDING ALL);"
                        " INSERT INTO orvellan_plane (position, record) VALUES (0, '\\x" +
                            hex + "')"),
                   "");
       }},
      {"a search path that names no schema",
       [] { ASSERT_EQ(Send(Pooled, "SET search_path = nowhere"), ""); }},
      {"transactions read-only by default",
       [] { ASSERT_EQ(Send(Pooled, "SET default_transaction_read_only = on"), ""); }},
      {"a role of the login's without rights to the base",
       [] { ASSERT_EQ(Send(Pooled, "SET ROLE orvellan_no_rights"), ""); }},
  };
  for (const Case& left : cases) {
    SCOPED_TRACE(left.What);
    left.Leave();
    FindAndBook();
    EXPECT_EQ(Send(Pooled, "DISCARD ALL"), "");
  }
}

}  // namespace
