// A write whose connection breaks on the client's side while the server
// goes on: the desk connects again, waits until the first attempt has ended
// on the server, and only then looks for its token, so the write is stored
// once and the answer is the truth, at each step the break can come.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "CutProxy.h"
#include "TestServer.h"
#include "storage/PlaneRecord.h"
#include "storage/server/ServerBase.h"
#include "storage/server/ServerClerk.h"
#include "storage/server/ServerHome.h"

namespace {

using namespace std::chrono_literals;
using TestServer::Plane;
using TestServer::ProxyMode;

bool Eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

struct RetryCase {
  const char* Name;
  bool Booking;    // else adding a plane
  ProxyMode Mode;  // what the line loses before it breaks
  bool RowHeld;    // another session holds the row the write needs
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.Name; }

class ServerRetry : public testing::TestWithParam<RetryCase> {};

TEST_P(ServerRetry, TheWriteIsStoredOnceAndTheAnswerIsTrue) {
  const RetryCase& c = GetParam();
  const std::string uri = TestServer::NewBase();
  const std::size_t name = uri.find(":///") + 4;
  const std::string database = uri.substr(name, uri.find('?') - name);
  {
    Storage::Server::ServerLink direct{uri};
    ASSERT_FALSE(Storage::Failed(Storage::Server::ServerAppend(direct, Plane(7, 1))));  // the last seat
    Storage::Server::DisconnectServer(direct);
  }
  TestServer::CutProxy proxy(TestServer::SharedCluster());
  PGconn* holder = PQconnectdb(uri.c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);

  Storage::Server::ServerLink link{proxy.Uri(database)};
  // A plane added and booked first, so the statements are prepared on the
  // connection and the next write is one request and one answer.
  ASSERT_FALSE(Storage::Failed(Storage::Server::ServerAppend(link, Plane(9, 5))));
  Storage::Booking warm = Storage::Booking::SoldOut;
  ASSERT_FALSE(
      Storage::Failed(Storage::Server::ServerBook(link, 1, TestServer::DeskEntry(Plane(9, 5)), warm)));
  if (c.RowHeld) {
    PQclear(PQexec(holder, "BEGIN"));
    PQclear(PQexec(holder, c.Booking ? "SELECT 1 FROM orvellan_plane WHERE position = 0 FOR UPDATE"
                                     : "SELECT 1 FROM orvellan_base FOR UPDATE"));
  }
  proxy.SetMode(c.Mode);
  Storage::Status status;
  Storage::Booking booking = Storage::Booking::SoldOut;
  std::thread desk([&] {
    status = c.Booking ? Storage::Server::ServerBook(link, 0, TestServer::DeskEntry(Plane(7, 1)), booking)
                       : Storage::Server::ServerAppend(link, Plane(8, 5));
  });
  const std::string stored = c.Booking ? "SELECT count(*) FROM orvellan_booking WHERE plane_number = 7"
                                       : "SELECT count(*) FROM orvellan_plane WHERE number = 8";
  const std::string waitingFor = "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                                 " AND wait_event = ";
  switch (c.Mode) {
    case ProxyMode::LoseRequests:
      EXPECT_TRUE(Eventually([&] { return proxy.LostRequestBytes() > 0; }));
      break;
    case ProxyMode::LoseReplies:
      EXPECT_TRUE(Eventually([&] { return TestServer::Query(uri, stored) == "1"; }));
      break;
    case ProxyMode::Forward:
      EXPECT_TRUE(Eventually([&] {
        return TestServer::Query(uri, waitingFor + "'tuple' OR wait_event = 'transactionid'") != "0";
      }));
      break;
  }
  proxy.CutClients();
  if (c.RowHeld) {
    // The retry waits for the first attempt, which still waits for the row.
    EXPECT_TRUE(Eventually([&] {
      return TestServer::Query(uri, "SELECT count(*) FROM pg_stat_activity"
                                    " WHERE query LIKE '%pg_try_advisory_xact_lock%'") == "1";
    }));
    PQclear(PQexec(holder, "COMMIT"));
  }
  desk.join();
  PQfinish(holder);
  Storage::Server::DisconnectServer(link);

  EXPECT_FALSE(Storage::Failed(status)) << status.Detail;
  EXPECT_EQ(TestServer::Query(uri, stored), "1");
  if (c.Booking) {
    EXPECT_EQ(booking, Storage::Booking::Booked);
    EXPECT_EQ(TestServer::Query(uri, "SELECT get_byte(record, 33) FROM orvellan_plane WHERE number = 7"),
              "0");
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, ServerRetry,
    testing::Values(RetryCase{"BookingLostOnTheWay", true, ProxyMode::LoseRequests, false},
                    RetryCase{"BookingWaitingForTheRow", true, ProxyMode::Forward, true},
                    RetryCase{"BookingAnswerLost", true, ProxyMode::LoseReplies, false},
                    RetryCase{"AddingLostOnTheWay", false, ProxyMode::LoseRequests, false},
                    RetryCase{"AddingWaitingForTheCounter", false, ProxyMode::Forward, true},
                    RetryCase{"AddingAnswerLost", false, ProxyMode::LoseReplies, false}),
    [](const testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// A load (import, copy) whose commit's answer is lost learns whether it was
// committed, also when the commit is still on its way on the server when the
// line breaks (a deferred trigger, as a synchronous standby that is slow to
// answer would make it); one whose commit never reached the server is rolled
// back and says it was not stored.
struct LoadCase {
  const char* Name;
  ProxyMode Mode;
  bool Stored;
  bool SlowCommit = false;
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.Name; }

class ServerLoadRetry : public testing::TestWithParam<LoadCase> {};

TEST_P(ServerLoadRetry, TheCommandKnowsWhetherItsLoadWasStored) {
  const LoadCase& c = GetParam();
  const std::string uri = TestServer::NewBase();
  const std::size_t name = uri.find(":///") + 4;
  if (c.SlowCommit)
    TestServer::Query(uri, "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS"
                           " $$ BEGIN PERFORM pg_sleep(0.5); RETURN NULL; END $$;"
                           " CREATE CONSTRAINT TRIGGER slow AFTER INSERT ON orvellan_plane"
                           " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow()");
  TestServer::CutProxy proxy(TestServer::SharedCluster());
  Storage::Server::ServerHome home =
      Storage::Server::OpenServerHome(proxy.Uri(uri.substr(name, uri.find('?') - name)), {});
  Storage::LoadReport report;
  ASSERT_FALSE(Storage::Failed(Storage::BeginLoad(home, Storage::LoadKind::Append, report)));
  std::string records;
  for (std::uint16_t n = 1; n <= 3; ++n) {
    const Storage::RecordBytes record = Plane(n, 5);
    records.append(reinterpret_cast<const char*>(record.data()), record.size());
  }
  ASSERT_FALSE(Storage::Failed(Storage::LoadRecords(home, records)));
  proxy.SetMode(c.Mode);
  Storage::Status status;
  std::thread command([&] { status = Storage::FinishLoad(home); });
  if (c.SlowCommit)
    EXPECT_TRUE(Eventually([&] {
      const std::string sleeping = "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'";
      return TestServer::Query(uri, sleeping) == "1";
    }));
  else if (c.Mode == ProxyMode::LoseReplies)
    EXPECT_TRUE(
        Eventually([&] { return TestServer::Query(uri, "SELECT count(*) FROM orvellan_plane") == "3"; }));
  else
    EXPECT_TRUE(Eventually([&] { return proxy.LostRequestBytes() > 0; }));
  proxy.CutClients();
  command.join();
  Storage::CloseHome(home);
  EXPECT_EQ(Storage::Failed(status), !c.Stored) << status.Detail;
  const std::string count = c.Stored ? "3" : "0";
  EXPECT_EQ(TestServer::Query(uri, "SELECT count(*) FROM orvellan_plane"), count);
  EXPECT_EQ(TestServer::Query(uri, "SELECT next_position FROM orvellan_base"), count);
  if (!c.Stored) {
    EXPECT_NE(status.Detail.find("not stored"), std::string::npos) << status.Detail;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AtTheCommit, ServerLoadRetry,
    testing::Values(LoadCase{"AnswerLost", ProxyMode::LoseReplies, true},
                    LoadCase{"LineCutWhileTheCommitIsSlow", ProxyMode::LoseReplies, true, true},
                    LoadCase{"CommitLost", ProxyMode::LoseRequests, false}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// Another login reads a retrying desk's key from pg_locks and holds it,
// idle in its transaction, once the first attempt has ended. The desk, a
// clerk, may not end that session (it cannot even see its state); it is not
// held up by it either: only its own login's sessions can be the attempt.
TEST(ServerRetrySquatter, AKeyHeldByAnotherLoginHoldsNoDeskUp) {
  const std::string uri = TestServer::NewBase();
  const std::size_t name = uri.find(":///") + 4;
  const std::string database = uri.substr(name, uri.find('?') - name);
  {
    Storage::Server::ServerLink direct{uri};
    ASSERT_FALSE(Storage::Failed(Storage::Server::ServerAppend(direct, Plane(7, 3))));
    Storage::Server::DisconnectServer(direct);
  }
  for (const std::string& statement : Storage::Server::ClerkStatements()) TestServer::Query(uri, statement);
  TestServer::Query(uri, "DO $$ BEGIN CREATE ROLE squatter LOGIN; CREATE ROLE orvellan_clerk_desk LOGIN;"
                         " EXCEPTION WHEN duplicate_object THEN NULL; END $$");
  TestServer::Query(uri, Storage::Server::GrantClerk("orvellan_clerk_desk"));
  TestServer::CutProxy proxy(TestServer::SharedCluster());
  PGconn* holder = PQconnectdb(uri.c_str());
  PGconn* squatter = PQconnectdb(TestServer::AsUser(uri, "squatter").c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  ASSERT_EQ(PQstatus(squatter), CONNECTION_OK) << PQerrorMessage(squatter);
  PQclear(PQexec(holder, "BEGIN"));
  PQclear(PQexec(holder, "SELECT 1 FROM orvellan_plane WHERE position = 0 FOR UPDATE"));

  Storage::Server::ServerLink link{TestServer::AsUser(proxy.Uri(database), "orvellan_clerk_desk")};
  link.WaitMs = 10000;
  Storage::Status status;
  Storage::Booking booking = Storage::Booking::SoldOut;
  std::thread desk(
      [&] { status = Storage::Server::ServerBook(link, 0, TestServer::DeskEntry(Plane(7, 3)), booking); });
  // The first attempt holds its key and waits for the row; the squatter
  // queues for the key.
  std::string key;
  EXPECT_TRUE(Eventually([&] {
    key = TestServer::Query(uri, "SELECT (classid::bigint << 32) | objid::bigint FROM pg_locks"
                                 " WHERE locktype = 'advisory' AND granted AND objsubid = 1 LIMIT 1");
    return !key.empty();
  }));
  ASSERT_EQ(PQsendQuery(squatter, ("BEGIN; SELECT pg_advisory_xact_lock(" + key + ")").c_str()), 1);
  proxy.CutClients();
  PQclear(PQexec(holder, "COMMIT"));
  // The first attempt ends (it books); the squatter then holds the key.
  while (PGresult* result = PQgetResult(squatter)) PQclear(result);
  EXPECT_TRUE(Eventually([&] {
    return TestServer::Query(uri, "SELECT count(*) FROM pg_stat_activity WHERE usename = 'squatter'"
                                  " AND state = 'idle in transaction'") == "1";
  }));
  desk.join();  // the squatter still holds the key
  PQclear(PQexec(squatter, "ROLLBACK"));
  PQfinish(squatter);
  PQfinish(holder);
  Storage::Server::DisconnectServer(link);
  EXPECT_FALSE(Storage::Failed(status)) << static_cast<int>(status.Why) << ": " << status.Detail;
  EXPECT_EQ(booking, Storage::Booking::Booked);
  EXPECT_EQ(TestServer::Query(uri, "SELECT count(*) FROM orvellan_booking"), "1");
}

}  // namespace
