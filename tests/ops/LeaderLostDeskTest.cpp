// Desks whose leader goes in ways the desk must ride through without a stop:
// - through the pooler that follows the primary, the leader's postmaster
//   killed: the pooler answers "not now" (its login retry, a closed server
//   connection) until Patroni has promoted a standby, and every such answer
//   is waited for as a failover is;
// - on the three-host URI, the leader's whole machine stopped and kept
//   stopped: its connections stay open and its kernel acknowledges what is
//   sent, so only the desk's own bound on silence gives it up; every desk
//   books on the new leader within 10 s of its election.
// Every answer a desk was given holds on the new leader afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include "DeskClients.h"
#include "Eventually.h"
#include "HaCluster.h"
#include "TestServer.h"
#include "storage/PlaneRecord.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using DeskClients::Eventually;
using DeskClients::EveryDeskPast;
using DeskClients::StepsNow;

// How often a wait looks: the time a desk takes to go on is measured to it.
constexpr auto Poll = 20ms;

constexpr int DeskCount = 5;
constexpr std::uint16_t Planes = 8, Seats = 60000;

using Loss = TestServer::PrimaryFault;

struct Case {
  const char* Name;
  bool ThroughPooler;
  Loss Kind;
  // The longest a desk may take to go on once the new leader has a
  // synchronous standby; none when 0.
  std::chrono::milliseconds GoesOnWithin;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.Name; }

class LeaderLost : public testing::TestWithParam<Case> {};

TEST_P(LeaderLost, NoDeskStopsAndEveryAnswerHolds) {
  const Case& c = GetParam();
  TestServer::HaCluster cluster;
  ASSERT_TRUE(TestServer::StartHaCluster(cluster, c.ThroughPooler));
  std::map<std::uint16_t, std::uint16_t> seats;
  TestServer::CreateTables(cluster.Uri);
  TestServer::LoadBase(cluster.Uri, DeskClients::LoadedPlanes(seats, "Riga", Planes, Seats), "");
  const int old = TestServer::WaitForLeader(cluster, 60);
  ASSERT_GE(old, 0) << "no leader with a synchronous standby";
  const TestServer::HaMember& oldMember = cluster.Members[old];

  DeskClients::Plan plan;
  plan.Uri = c.ThroughPooler ? cluster.PoolerUri : cluster.Uri;
  plan.Folder = cluster.Folder + "/desks";
  std::filesystem::create_directories(plan.Folder);
  plan.Round = "l-";
  for (std::uint16_t n = 1; n <= Planes; ++n) plan.Planes.push_back(n);
  plan.AddEvery = 25;
  plan.FirstAdded = 10000;
  plan.AddedPerDesk = 1000;
  plan.AddedSeats = 3;
  DeskClients::Desks desks;
  ASSERT_TRUE(DeskClients::StartDesks(desks, DeskCount, plan, 60));
  DeskClients::Go(desks);
  const std::vector<std::int64_t> started = StepsNow(desks);
  ASSERT_TRUE(Eventually(30s, [&] { return EveryDeskPast(desks, started, 30); }, Poll))
      << "the desks do not get going\n" << DeskClients::Failures(desks);

  TestServer::StoppedMachine stopped;  // it wakes however the test ends
  ASSERT_TRUE(TestServer::TakeAway(oldMember, c.Kind, stopped));
  const int promoted = TestServer::WaitForLeader(cluster, 90, old);
  const auto electedAt = Clock::now();
  ASSERT_GE(promoted, 0) << "no standby was promoted";
  const TestServer::HaMember& newMember = cluster.Members[promoted];

  // Every desk goes on on the new leader (the stopped machine still stopped).
  const std::vector<std::int64_t> atElection = StepsNow(desks);
  const bool wentOn = Eventually(c.GoesOnWithin.count() > 0 ? c.GoesOnWithin : 90s, [&] {
    return EveryDeskPast(desks, atElection, 2) || !DeskClients::Failures(desks).empty();
  }, Poll);
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - electedAt);
  EXPECT_TRUE(wentOn && DeskClients::Failures(desks).empty())
      << "not every desk went on within " << c.GoesOnWithin.count() << " ms of the election\n"
      << DeskClients::Failures(desks);
  std::cout << "[ leader lost ] " << c.Name << ": every desk booked on " << newMember.Name << " "
            << tookMs.count() << " ms after its election; the longest step took "
            << DeskClients::Longest(desks) << " ms\n";
  TestServer::Wake(stopped);
  const std::vector<std::int64_t> awake = StepsNow(desks);
  EXPECT_TRUE(Eventually(60s, [&] {
    return EveryDeskPast(desks, awake, 20) || !DeskClients::Failures(desks).empty();
  }, Poll));
  DeskClients::StopDesks(desks);
  EXPECT_TRUE(DeskClients::WaitForDesks(desks, 90));
  EXPECT_EQ(DeskClients::Failures(desks), "");

  const DeskClients::Told told = DeskClients::ReadTold(plan, DeskCount);
  for (std::uint16_t added : told.Added) seats[added] = plan.AddedSeats;
  EXPECT_TRUE(DeskClients::EveryAnswerHolds(TestServer::MemberUri(newMember), plan, told, seats));
  TestServer::StopHaCluster(cluster);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LeaderLost,
    testing::Values(Case{"ThroughThePoolerThePostmasterKilled", true, Loss::PostmasterKilled, 0ms},
                    Case{"TheWholeMachineStoppedAndKeptStopped", false, Loss::MachineStopped, 10s}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.Name); });

}  // namespace
