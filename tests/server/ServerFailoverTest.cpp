// Two sites: a primary with a synchronous hot standby, the desk's calls on a
// two-host URI. The primary stops hard between two bookings and the standby
// is promoted: the next operation reaches the new primary, and every booking
// committed before the stop is there, whole.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "TestServer.h"
#include "storage/PlaneRecord.h"
#include "storage/server/ServerBase.h"

namespace {

using namespace std::chrono_literals;
using TestServer::Plane;

constexpr const char* PrimarySettings =
    "wal_level = replica\n"
    "max_wal_senders = 4\n"
    "hot_standby = on\n";

// The nth booking's entry, on plane 7 or 8 by turns.
std::string Entry(int n) {
  return TestServer::DeskEntry(Plane(n % 2 ? 8 : 7, 10), "passenger " + std::to_string(n));
}

// Waits, with a deadline, until the query gives the value.
bool Eventually(const std::string& uri, const std::string& sql, const std::string& value) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    if (TestServer::Query(uri, sql) == value) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(ServerFailover, TheNextOperationReachesThePromotedStandby) {
  TestServer::Cluster primary;
  ASSERT_TRUE(TestServer::CreateCluster(primary, PrimarySettings));
  TestServer::Query(TestServer::UriOf(primary), "CREATE DATABASE desk");

  // The standby: a base backup of the primary that follows its log.
  TestServer::Cluster standby;
  ASSERT_TRUE(TestServer::CreateStandby(standby, primary, "standby"));
  // Synchronous from now on: a commit returns once the standby has it.
  TestServer::Query(TestServer::UriOf(primary), "ALTER SYSTEM SET synchronous_standby_names = 'standby'");
  TestServer::Query(TestServer::UriOf(primary), "SELECT pg_reload_conf()");
  ASSERT_TRUE(Eventually(TestServer::UriOf(primary),
                         "SELECT sync_state FROM pg_stat_replication WHERE application_name = 'standby'",
                         "sync"));

  const std::string uri = "postgresql:///desk?host=" + primary.Folder + "," + standby.Folder +
                          "&port=5432,5432&user=orvellan&target_session_attrs=read-write";
  Storage::Server::ServerLink link{uri};
  bool created = false;
  ASSERT_FALSE(Storage::Failed(Storage::Server::ServerCreateSchema(link, created)));
  ASSERT_FALSE(Storage::Failed(Storage::Server::ServerAppend(link, Plane(7, 10))));
  ASSERT_FALSE(Storage::Failed(Storage::Server::ServerAppend(link, Plane(8, 10))));
  for (int n = 0; n < 4; ++n) {
    Storage::FoundPlane found;
    ASSERT_FALSE(Storage::Failed(Storage::Server::ServerFind(link, n % 2 ? 8 : 7, found)));
    Storage::Booking booking = Storage::Booking::SoldOut;
    ASSERT_FALSE(Storage::Failed(Storage::Server::ServerBook(link, found.Index, Entry(n), booking)));
    ASSERT_EQ(booking, Storage::Booking::Booked);
  }

  ASSERT_TRUE(TestServer::StopCluster(primary, "immediate"));
  ASSERT_EQ(TestServer::RunServerProgram(standby, {"pg_ctl", "-D", standby.Data, "-w", "promote"}), 0);

  // The same link, as a desk that went on running.
  Storage::FoundPlane found;
  const Storage::Status looked = Storage::Server::ServerFind(link, 8, found);
  ASSERT_FALSE(Storage::Failed(looked)) << looked.Detail;
  EXPECT_EQ(found.Index, 1);
  Storage::Booking booking = Storage::Booking::SoldOut;
  const Storage::Status booked = Storage::Server::ServerBook(link, found.Index, Entry(5), booking);
  EXPECT_FALSE(Storage::Failed(booked)) << booked.Detail;
  EXPECT_EQ(booking, Storage::Booking::Booked);

  Storage::LogCursor cursor;
  std::string log;
  ASSERT_FALSE(Storage::Failed(Storage::Server::ServerReadLog(link, cursor, log)));
  EXPECT_EQ(log, Entry(0) + Entry(1) + Entry(2) + Entry(3) + Entry(5));
  std::vector<Storage::RecordBytes> records;
  ASSERT_FALSE(Storage::Failed(Storage::Server::ServerRead(link, 0, 2, records)));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Storage::DecodeRecord(records[0]).Seat, 8);
  EXPECT_EQ(Storage::DecodeRecord(records[1]).Seat, 7);
  EXPECT_EQ(TestServer::Query(TestServer::UriOf(standby, "desk"), "SELECT pg_is_in_recovery()"), "f");
  Storage::Server::DisconnectServer(link);
  TestServer::RemoveCluster(standby);
  TestServer::RemoveCluster(primary);
}

}  // namespace
