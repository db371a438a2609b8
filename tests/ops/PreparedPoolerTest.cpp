// The desk's prepared statements through PgBouncer in transaction pooling,
// which hands each transaction whichever server connection is free and so
// carries no named statement from one to the next: desks that find and book
// there lose nothing, each falling back to sending its statements whole.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Pooler.h"
#include "TestServer.h"
#include "storage/PlaneRecord.h"
#include "storage/server/ServerBase.h"

namespace {

using TestServer::Plane;

constexpr int Desks = 8;
constexpr int BookingsEach = 25;

TEST(PreparedThroughPooler, DesksFindAndBookWithoutAFailure) {
  TestServer::Cluster server;
  ASSERT_TRUE(TestServer::CreateCluster(server, "max_connections = 60\n"));
  TestServer::Query(TestServer::UriOf(server), "CREATE DATABASE desk");
  TestServer::CreateTables(TestServer::UriOf(server, "desk"));
  TestServer::Pooler pooler;
  ASSERT_TRUE(TestServer::StartPooler(pooler, server));
  const std::string uri = TestServer::PoolerUri(pooler, "desk");
  {
    Storage::Server::ServerLink link{uri};
    for (std::uint16_t n = 1; n <= 4; ++n)
      ASSERT_FALSE(Storage::Failed(Storage::Server::ServerAppend(link, Plane(n, 1000))));
    Storage::Server::DisconnectServer(link);
  }
  std::vector<std::string> failures(Desks);
  std::vector<bool> wentWhole(Desks, false);
  std::vector<std::thread> desks;
  for (int desk = 0; desk < Desks; ++desk)
    desks.emplace_back([&, desk] {
      Storage::Server::ServerLink link{uri};
      for (int i = 0; i < BookingsEach && failures[desk].empty(); ++i) {
        Storage::FoundPlane found;
        Storage::Status status =
            Storage::Server::ServerFind(link, static_cast<std::uint16_t>(1 + (desk + i) % 4), found);
        Storage::Booking booking = Storage::Booking::SoldOut;
        if (!Storage::Failed(status))
          status =
              Storage::Server::ServerBook(link, found.Index, TestServer::DeskEntry(found.Record), booking);
        if (Storage::Failed(status)) failures[desk] = status.Detail;
        else if (booking != Storage::Booking::Booked) failures[desk] = "sold out";
      }
      wentWhole[desk] = link.Unnamed;
      Storage::Server::DisconnectServer(link);
    });
  for (std::thread& desk : desks) desk.join();
  for (int desk = 0; desk < Desks; ++desk) EXPECT_EQ(failures[desk], "") << "desk " << desk;
  EXPECT_NE(std::count(wentWhole.begin(), wentWhole.end(), true), 0);  // the fallback was taken
  EXPECT_EQ(TestServer::Query(TestServer::UriOf(server, "desk"), "SELECT count(*) FROM orvellan_booking"),
            std::to_string(Desks * BookingsEach));
  TestServer::StopPooler(pooler);
  TestServer::RemoveCluster(server);
}

}  // namespace
