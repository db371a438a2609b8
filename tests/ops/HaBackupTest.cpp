// Backups and recovery to a moment with the cluster of tools/hacluster,
// served under TLS: 8 desks book through its verify-full URI while a full
// backup is taken and after it, the WAL is switched and archived, then a
// wrong import lands and is archived too, and every member's data is
// removed. A cluster restored to the moment before the import holds the
// base exactly as it was; one restored to the last archived point holds
// every booking a desk was told of exactly once, and the import. On every
// plane seats sold equal entries. The restores' times are printed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include "DeskClients.h"
#include "Eventually.h"
#include "HaCluster.h"
#include "Processes.h"
#include "TestServer.h"
#include "storage/PlaneRecord.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using DeskClients::Eventually;
using DeskClients::EveryDeskPast;
namespace fs = std::filesystem;

constexpr int DeskCount = 8;
constexpr std::uint16_t Seats = 60000;  // none sells out: every step books
const std::vector<std::uint16_t> Imported{901, 902, 903};

// The same hosts in the clear: refused by every member.
std::string WithoutTls(const std::string& uri) {
  return uri.substr(0, uri.find('?')) + "?sslmode=disable&connect_timeout=2";
}

// Closes the WAL segment being written and waits until the archive holds
// it: the last archived point is now. The archiver's time of it.
testing::AssertionResult ArchiveNow(const std::string& superuser, std::string& archivedAt) {
  const std::string segment = TestServer::Query(superuser, "SELECT pg_walfile_name(pg_switch_wal())");
  const bool archived = Eventually(
      60s,
      [&] {
        const std::optional<std::string> last =
            TestServer::QueryValue(superuser, "SELECT last_archived_wal FROM pg_stat_archiver");
        return last && last->substr(0, segment.size()) >= segment;
      },
      100ms);
  if (!archived) return testing::AssertionFailure() << "segment " << segment << " was not archived";
  archivedAt = TestServer::Query(superuser, "SELECT last_archived_time FROM pg_stat_archiver");
  return testing::AssertionSuccess();
}

// Planes at a fare no one asked for, as a wrong timetable would bring them.
int WrongImport(const std::string& uri, const std::string& folder) {
  const std::string csv = folder + "/wrong.csv";
  std::ofstream out(csv);
  out << "number,destination,distance,time,departure,price,seat\r\n";
  for (std::uint16_t number : Imported) out << number << ",Nowhere,100,01:00,10:00,1,90\r\n";
  out.close();
  return TestServer::RunProgram({ORVELLAN_BASE_BINARY, "import", csv, uri}, folder + "/import.log",
                                /*asServerUser=*/false);
}

TEST(HaBackup, RestoredToTheLastArchivedPointAndToTheMomentBeforeAWrongImport) {
  TestServer::HaCluster cluster;
  ASSERT_TRUE(TestServer::StartHaCluster(cluster, /*pooler=*/false, /*tls=*/true));
  ASSERT_NE(cluster.Uri.find("sslmode=verify-full"), std::string::npos) << cluster.Uri;
  EXPECT_EQ(TestServer::Query(cluster.Uri, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), "t");
  EXPECT_EQ(TestServer::QueryValue(WithoutTls(cluster.Uri), "SELECT 1"), std::nullopt);
  std::map<std::uint16_t, std::uint16_t> seats;
  TestServer::CreateTables(cluster.Uri);
  TestServer::LoadBase(cluster.Uri, DeskClients::LoadedPlanes(seats, "Berlin", 8, Seats), "");

  // status names the leader's postmaster and the synchronous standby.
  const int leader = TestServer::WaitForLeader(cluster, 60);
  ASSERT_GE(leader, 0);
  std::string status;
  ASSERT_TRUE(TestServer::RunHaCluster({"status", cluster.Folder}, &status));
  const TestServer::HaMember& leading = cluster.Members[leader];
  EXPECT_TRUE(TestServer::StatusHasRow(status, {leading.Name, "leader", "running"},
                                       std::to_string(TestServer::PostmasterOf(leading))))
      << status;
  EXPECT_NE(status.find("synchronous standby: pg"), std::string::npos) << status;

  DeskClients::Plan plan;
  plan.Uri = cluster.Uri;
  plan.Folder = cluster.Folder + "-desks";
  fs::create_directories(plan.Folder);
  TestServer::RunAtExit("rm -rf '" + plan.Folder + "'");
  plan.Round = "b-";
  for (std::uint16_t n = 1; n <= 8; ++n) plan.Planes.push_back(n);
  {
    DeskClients::Desks desks;
    ASSERT_TRUE(DeskClients::StartDesks(desks, DeskCount, plan, 60));
    DeskClients::Go(desks);
    ASSERT_TRUE(Eventually(30s, [&] { return EveryDeskPast(desks, 30); }, 100ms))
        << DeskClients::Failures(desks);
    const testing::AssertionResult backedUp = TestServer::RunHaCluster({"backup", "full", cluster.Folder});
    EXPECT_TRUE(backedUp);
    std::cout << "[ backup ] " << backedUp.message();
    const std::int64_t now = DeskClients::Sum(desks, &DeskClients::Tally::Steps) / DeskCount;
    EXPECT_TRUE(Eventually(30s, [&] { return EveryDeskPast(desks, now + 30); }, 100ms));
    DeskClients::StopDesks(desks);
    EXPECT_TRUE(DeskClients::WaitForDesks(desks, 60));
    EXPECT_EQ(DeskClients::Failures(desks), "");
  }
  const DeskClients::Told told = DeskClients::ReadTold(plan, DeskCount);
  ASSERT_GT(told.Booked.size(), 0u);

  const std::string superuser = TestServer::MemberUri(leading);
  std::string lastBooking, lastImport;
  ASSERT_TRUE(ArchiveNow(superuser, lastBooking));
  std::string records, log;
  TestServer::ReadBase(cluster.Uri, records, log);
  const std::string beforeImport = TestServer::Query(superuser, "SELECT clock_timestamp()");
  ASSERT_EQ(WrongImport(cluster.Uri, plan.Folder), 0) << TestServer::FileTail(plan.Folder + "/import.log");
  for (std::uint16_t number : Imported) seats[number] = 90;
  ASSERT_TRUE(ArchiveNow(superuser, lastImport));

  // Every member's data gone; the repository is all that is left.
  ASSERT_TRUE(TestServer::RunHaCluster({"stop", cluster.Folder}));
  for (const TestServer::HaMember& member : cluster.Members) fs::remove_all(member.Folder + "/data");
  EXPECT_FALSE(TestServer::RunHaCluster({"status", cluster.Folder}));

  TestServer::HaCluster asItWas, latest;
  auto timed = [&](TestServer::HaCluster& into, const std::string& to) {
    const auto start = Clock::now();
    testing::AssertionResult made = TestServer::RestoreHaCluster(cluster.Folder, into, to);
    return std::make_pair(made, std::chrono::duration<double>(Clock::now() - start).count());
  };
  auto toMoment = std::async(std::launch::async, timed, std::ref(asItWas), beforeImport);
  auto toLast = std::async(std::launch::async, timed, std::ref(latest), std::string());
  const auto [moment, momentSeconds] = toMoment.get();
  const auto [last, lastSeconds] = toLast.get();
  ASSERT_TRUE(moment);
  ASSERT_TRUE(last);
  std::cout << "[ restore ] " << told.Booked.size() << " bookings; to " << beforeImport
            << " (before the import): " << momentSeconds << " s; to the last archived point (" << lastImport
            << "): " << lastSeconds << " s, from the repository alone\n";

  EXPECT_EQ(TestServer::QueryValue(WithoutTls(asItWas.Uri), "SELECT 1"), std::nullopt);
  std::string restoredRecords, restoredLog;
  TestServer::ReadBase(asItWas.Uri, restoredRecords, restoredLog);
  EXPECT_EQ(restoredRecords, records) << "the planes are not as they were before the import";
  EXPECT_EQ(restoredLog, log) << "the passenger log is not as it was before the import";

  EXPECT_TRUE(DeskClients::EveryAnswerHolds(latest.Uri, plan, told, seats));
  TestServer::ReadBase(latest.Uri, restoredRecords, restoredLog);
  EXPECT_EQ(restoredRecords.size(), records.size() + Imported.size() * Storage::RecordSize);

  TestServer::StopHaCluster(asItWas);
  TestServer::StopHaCluster(latest);
  TestServer::StopHaCluster(cluster);
}

}  // namespace
