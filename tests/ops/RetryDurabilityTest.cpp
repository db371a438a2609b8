// A booking whose commit waits for the synchronous standby and whose wait
// is then cut short is visible on the primary though no standby has it:
// its session ended (as a backend failure or a client's time-out ends it),
// the desk connects again and finds its token there; or its statement
// cancelled, and the commit answers "done" with only a warning. Either way
// the desk may tell the clerk "booked" only once that commit is as durable
// as one it saw succeed. The primary is then lost before anything reached
// a standby: the booking told done must be on the standby Patroni promotes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "Eventually.h"
#include "HaCluster.h"
#include "TestServer.h"
#include "storage/PlaneRecord.h"
#include "storage/server/ServerHome.h"

namespace {

using namespace std::chrono_literals;
using DeskClients::Eventually;
using TestServer::QueryValue;

struct Told {
  Storage::Status Status;
  Storage::Booking Booking = Storage::Booking::SoldOut;
};

// One booking through the desk's own steps on the members' URI.
Told BookOne(const std::string& uri, const char* name) {
  Storage::Server::ServerHome home = Storage::Server::OpenServerHome(uri, {});
  home.Link.WaitMs = 120000;  // the failover takes seconds; the wait outlasts it
  Told told;
  Storage::FoundPlane found;
  told.Status = Storage::FindPlane(home, 7, found);
  if (!Storage::Failed(told.Status)) {
    Storage::Passenger passenger;
    Text::Assign(passenger.Name, name);
    Text::Assign(passenger.Passport, "P1");
    Text::Assign(passenger.SeatLabel, "1A");
    told.Status = Storage::Book(home, found.Index, passenger, told.Booking);
  }
  Storage::CloseHome(home);
  return told;
}

struct Cut {
  const char* Name;
  const char* Call;  // what ends the commit's wait for the standby
};

void PrintTo(const Cut& c, std::ostream* out) { *out << c.Name; }

class RetryDurability : public testing::TestWithParam<Cut> {};

TEST_P(RetryDurability, ABookingIsToldDoneOnlyOnceItWouldSurviveAFailover) {
  TestServer::HaCluster cluster;
  ASSERT_TRUE(TestServer::StartHaCluster(cluster));
  TestServer::CreateTables(cluster.Uri);
  {
    Storage::Server::ServerLink link{cluster.Uri};
    ASSERT_FALSE(Storage::Failed(Storage::Server::ServerAppend(link, TestServer::Plane(7, 10, "Oslo"))));
    Storage::Server::DisconnectServer(link);
  }
  const int old = TestServer::WaitForLeader(cluster, 60);
  ASSERT_GE(old, 0) << "no leader with a synchronous standby";
  const TestServer::HaMember& leader = cluster.Members[old];
  const std::string leaderUri = TestServer::MemberUri(leader);
  // The standby had the plane; from now on nothing leaves the leader.
  ASSERT_TRUE(Eventually(30s, [&] {
    return QueryValue(leaderUri, "SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'"
                                 " AND flush_lsn = pg_current_wal_lsn()") == "1";
  }));
  const std::vector<pid_t> senders = TestServer::WalSendersOf(leader);
  ASSERT_FALSE(senders.empty());
  for (pid_t pid : senders) kill(pid, SIGSTOP);
  struct Resume {  // a test that fails on the way leaves nothing stopped
    const std::vector<pid_t>& Senders;
    ~Resume() {
      for (pid_t pid : Senders) kill(pid, SIGCONT);
    }
  } resume{senders};

  std::future<Told> desk =
      std::async(std::launch::async, BookOne, cluster.Uri + "&application_name=durable", "Durable");
  const std::string waitingBooking =
      "SELECT pid FROM pg_stat_activity WHERE wait_event = 'SyncRep' AND application_name = 'durable'";
  ASSERT_TRUE(Eventually(30s, [&] { return QueryValue(leaderUri, waitingBooking).value_or("") != ""; }))
      << "the booking's commit does not wait for the standby";
  ASSERT_EQ(QueryValue(leaderUri, std::string("SELECT ") + GetParam().Call + "((" + waitingBooking +
                                      " LIMIT 1))"),
            "t");
  // Visible on the leader now, on no standby. The desk looks for it; it
  // may not say "booked" while its own proof waits for the standby too.
  const bool answered = desk.wait_for(5s) == std::future_status::ready;

  // The leader lost, its last commits with it.
  for (pid_t pid : TestServer::ServerOf(leader)) kill(pid, SIGKILL);
  const int promoted = TestServer::WaitForLeader(cluster, 90, old);
  ASSERT_GE(promoted, 0) << "no standby was promoted";
  const Told told = desk.get();
  EXPECT_FALSE(answered) << "the desk answered while the booking was on the leader alone";
  ASSERT_FALSE(Storage::Failed(told.Status)) << told.Status.Detail;
  ASSERT_EQ(told.Booking, Storage::Booking::Booked);
  const std::string newUri = TestServer::MemberUri(cluster.Members[promoted]);
  EXPECT_EQ(QueryValue(newUri, "SELECT count(*) FROM orvellan_booking"), "1")
      << "the booking told done is not on the promoted standby";
  EXPECT_EQ(QueryValue(newUri, "SELECT get_byte(record, 33) FROM orvellan_plane WHERE number = 7"), "9");
  TestServer::StopHaCluster(cluster);
}

INSTANTIATE_TEST_SUITE_P(CommitsWaitingForTheStandby, RetryDurability,
                         testing::Values(Cut{"SessionEnded", "pg_terminate_backend"},
                                         Cut{"StatementCancelled", "pg_cancel_backend"}),
                         [](const testing::TestParamInfo<Cut>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
