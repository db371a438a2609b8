// Hundreds of desks through the pooler: 300 desk processes book through
// the desk's own steps via PgBouncer in transaction pooling, at most 50
// server connections to a server that takes 60. No step fails, no seat is
// sold twice (every plane's entries equal its seats sold), every passenger
// told booked is stored once, and the server never sees more than the pool.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "DeskClients.h"
#include "Pooler.h"
#include "ScratchFiles.h"
#include "TestServer.h"
#include "storage/PlaneRecord.h"

namespace {

using namespace std::chrono_literals;

constexpr int DeskCount = 300;
constexpr double Seconds = 3;
// Planes 1 to 10 with a few seats, vied for by every desk at once; 11 to
// 20 with seats for the whole run.
constexpr std::uint16_t FewSeats = 20, ManySeats = 60000;

int ServerConnections(const std::string& direct) {
  return std::stoi(TestServer::Query(
      direct, "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend'"
              " AND pid <> pg_backend_pid() AND datname = 'desk'"));
}

TEST(PoolerDesks, ThreeHundredDesksBookThroughFiftyServerConnectionsAndNoSeatIsSoldTwice) {
  TestServer::Cluster server;
  ASSERT_TRUE(TestServer::CreateCluster(server, "max_connections = 60\n"));
  TestServer::Query(TestServer::UriOf(server), "CREATE DATABASE desk");
  const std::string direct = TestServer::UriOf(server, "desk");
  std::map<std::uint16_t, std::uint16_t> seats;
  TestServer::CreateTables(direct);
  TestServer::LoadBase(direct, DeskClients::LoadedPlanes(seats, "Berlin", 20, ManySeats, 10, FewSeats), "");
  TestServer::Pooler pooler;
  ASSERT_TRUE(TestServer::StartPooler(pooler, server));

  const ScratchFiles::Folder scratch("pooled-desks", ScratchFiles::SystemTemporary);
  ASSERT_FALSE(scratch.Path.empty());
  const std::string folder = scratch.Path.string();
  DeskClients::Plan plan;
  plan.Uri = TestServer::PoolerUri(pooler, "desk");
  plan.Folder = folder;
  plan.Round = "p-";
  for (std::uint16_t n = 1; n <= 20; ++n) plan.Planes.push_back(n);
  plan.Seconds = Seconds;
  DeskClients::Desks desks;
  ASSERT_TRUE(DeskClients::StartDesks(desks, DeskCount, plan, 120));
  int most = ServerConnections(direct);
  const auto start = std::chrono::steady_clock::now();
  DeskClients::Go(desks);
  // The desks end by themselves; meanwhile the server's connections are counted.
  while (std::chrono::steady_clock::now() < start + std::chrono::duration<double>(Seconds)) {
    most = std::max(most, ServerConnections(direct));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(DeskClients::WaitForDesks(desks, 120));
  const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  using DeskClients::Tally;
  const std::int64_t booked = DeskClients::Sum(desks, &Tally::Booked);
  std::cout << "[ pooler ] " << DeskCount << " desks: " << booked << " booked, "
            << DeskClients::Sum(desks, &Tally::SoldOut) << " told sold out, "
            << DeskClients::Sum(desks, &Tally::Full) << " found full, in " << taken
            << " s; the longest step " << DeskClients::Longest(desks) << " ms; at most " << most
            << " server connections\n";
  EXPECT_EQ(DeskClients::Failures(desks), "");
  EXPECT_GT(booked, 0);
  EXPECT_GT(most, 0);
  EXPECT_LE(most, TestServer::PoolServerConnections);
  EXPECT_TRUE(DeskClients::EveryAnswerHolds(direct, plan, DeskClients::ReadTold(plan, DeskCount), seats));
  TestServer::StopPooler(pooler);
  TestServer::RemoveCluster(server);
}

}  // namespace
