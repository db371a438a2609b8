// The desk's own steps through a failover with no person: 8 desk processes
// booking and adding on the HA cluster's three-host URI, each with the
// default wait for an unreachable server. Round 1 kills the primary's
// postmaster; round 2 stops its whole machine (its etcd, Patroni and
// PostgreSQL) until Patroni has promoted a standby. No desk stops, every
// answer a desk was given holds on the new primary, and the old primary
// comes back as a replica. The longest one step took is printed per round.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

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

constexpr int DeskCount = 8;
// Planes 1 to 8 with a few seats, sold out in the first moments, and 9 to
// 16 with seats for the whole run.
constexpr std::uint16_t FewSeats = 4, ManySeats = 60000;
constexpr std::uint16_t AddedSeats = 3;
constexpr std::uint16_t AddedPerDesk = 1000;  // more than a round adds

using Fault = TestServer::PrimaryFault;

struct Round {
  const char* Name;
  Fault Kind;
};

constexpr Round Rounds[] = {
    {"the primary's postmaster killed", Fault::PostmasterKilled},
    {"the primary's machine stopped", Fault::MachineStopped},
};

void RunRound(const TestServer::HaCluster& cluster, const Round& round, int number,
              const std::string& folder, std::map<std::uint16_t, std::uint16_t>& seats) {
  const int old = TestServer::WaitForLeader(cluster, 60);
  ASSERT_GE(old, 0) << "no leader with a synchronous standby";
  const TestServer::HaMember& oldMember = cluster.Members[old];

  DeskClients::Plan plan;
  plan.Uri = cluster.Uri;
  plan.Folder = folder + "/round" + std::to_string(number);
  std::filesystem::create_directories(plan.Folder);
  plan.Round = std::string("r").append(std::to_string(number)).append("-");
  for (std::uint16_t n = 1; n <= 16; ++n) plan.Planes.push_back(n);
  plan.AddEvery = 40;
  plan.FirstAdded = static_cast<std::uint16_t>(10000 * number);
  plan.AddedPerDesk = AddedPerDesk;
  plan.AddedSeats = AddedSeats;
  DeskClients::Desks desks;
  ASSERT_TRUE(DeskClients::StartDesks(desks, DeskCount, plan, 60));
  DeskClients::Go(desks);
  const std::vector<std::int64_t> started = StepsNow(desks);
  ASSERT_TRUE(Eventually(30s, [&] { return EveryDeskPast(desks, started, 50); }))
      << "the desks do not get going\n" << DeskClients::Failures(desks);

  TestServer::StoppedMachine stopped;
  const auto faultAt = Clock::now();
  ASSERT_TRUE(TestServer::TakeAway(oldMember, round.Kind, stopped));
  // Nobody promotes: Patroni does. A stopped machine wakes once it has,
  // and finds itself replaced.
  const int promoted = TestServer::WaitForLeader(cluster, 90, old);
  const auto promotedAt = Clock::now();
  TestServer::Wake(stopped);
  ASSERT_GE(promoted, 0) << "no standby was promoted";
  const TestServer::HaMember& newMember = cluster.Members[promoted];

  // Every desk goes on past the failover, then ends at its next step.
  const std::vector<std::int64_t> atPromotion = StepsNow(desks);
  const bool wentOn = Eventually(90s, [&] {
    return EveryDeskPast(desks, atPromotion, 50) || !DeskClients::Failures(desks).empty();
  });
  DeskClients::StopDesks(desks);
  EXPECT_TRUE(DeskClients::WaitForDesks(desks, 90));
  EXPECT_TRUE(wentOn) << "not every desk went on after the failover";

  using DeskClients::Tally;
  std::cout << "[ failover ] " << round.Name << ": " << newMember.Name
            << " leading with a synchronous standby "
            << std::chrono::duration_cast<std::chrono::milliseconds>(promotedAt - faultAt).count()
            << " ms after the fault; the longest step a desk saw took " << DeskClients::Longest(desks)
            << " ms; " << DeskClients::Sum(desks, &Tally::Steps) << " steps, "
            << DeskClients::Sum(desks, &Tally::Booked) << " booked, "
            << DeskClients::Sum(desks, &Tally::SoldOut) << " told sold out, "
            << DeskClients::Sum(desks, &Tally::Added) << " planes added\n";

  const DeskClients::Told told = DeskClients::ReadTold(plan, DeskCount);
  for (std::uint16_t added : told.Added) seats[added] = AddedSeats;
  EXPECT_TRUE(DeskClients::EveryAnswerHolds(TestServer::MemberUri(newMember), plan, told, seats));
  EXPECT_TRUE(TestServer::WaitForRejoin(oldMember, newMember, {"orvellan_plane", "orvellan_booking"}, 120));
}

TEST(HaDesks, EightDesksBookAndAddThroughTwoFailoversAndEveryAnswerHolds) {
  TestServer::HaCluster cluster;
  ASSERT_TRUE(TestServer::StartHaCluster(cluster));
  std::map<std::uint16_t, std::uint16_t> seats;
  TestServer::CreateTables(cluster.Uri);
  TestServer::LoadBase(cluster.Uri, DeskClients::LoadedPlanes(seats, "Berlin", 16, ManySeats, 8, FewSeats),
                       "");
  int number = 1;
  for (const Round& round : Rounds) {
    SCOPED_TRACE(round.Name);
    RunRound(cluster, round, number++, cluster.Folder, seats);
    if (HasFatalFailure()) break;
  }
  TestServer::StopHaCluster(cluster);
}

}  // namespace
