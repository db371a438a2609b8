// Failover with no person: the cluster of tools/hacluster under writes (on
// the members' URI, and through the pooler that follows the primary), its
// primary's postmaster killed, then in a second round its whole machine
// stopped. Patroni promotes the synchronous standby by itself; every write
// the client was told was committed is on the new primary; the old primary
// comes back as a replica by Patroni's own means (pg_rewind); the time from
// the fault to the first write the new primary takes is printed.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HaCluster.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TestServer::QueryValue;


// The statement's error, "" when it was done.
std::string Failure(const std::string& uri, const std::string& sql) {
  PGconn* connection = PQconnectdb(uri.c_str());
  std::string failure = PQerrorMessage(connection);
  if (PQstatus(connection) == CONNECTION_OK) {
    PGresult* result = PQexec(connection, sql.c_str());
    failure = PQresultStatus(result) == PGRES_COMMAND_OK ? "" : PQresultErrorMessage(result);
    PQclear(result);
  }
  PQfinish(connection);
  return failure;
}

template <typename Condition>
bool Eventually(std::chrono::seconds limit, Condition condition) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

// Rows written one commit at a time on the desks' URI, as a desk would,
// until told to stop. A commit whose answer does not come within the
// deadline, or that fails, has an unknown outcome: it may be there or not.
struct Writes {
  std::mutex Lock;
  std::vector<int> Acknowledged;
  std::vector<int> Unknown;
  // The server port and time of each acknowledged commit.
  std::vector<std::pair<int, Clock::time_point>> Answers;
  std::atomic<bool> Stop{false};
};

constexpr auto CommitDeadline = 5s;

// The statement's result within the deadline, or nullptr (the connection is
// then of no further use).
PGresult* Within(PGconn* connection, const char* sql, const std::string& value) {
  const char* values[] = {value.c_str()};
  if (PQsendQueryParams(connection, sql, 1, nullptr, values, nullptr, nullptr, 0) == 0)
    return nullptr;
  const auto end = Clock::now() + CommitDeadline;
  while (PQisBusy(connection)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return nullptr;
    pollfd wait{PQsocket(connection), POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return nullptr;
    if (PQconsumeInput(connection) == 0) return nullptr;
  }
  PGresult* result = PQgetResult(connection);
  while (PGresult* more = PQgetResult(connection)) PQclear(more);
  return result;
}

void Write(const std::string& uri, int firstId, Writes& writes) {
  PGconn* connection = nullptr;
  for (int id = firstId; !writes.Stop; ++id) {
    if (connection == nullptr) {
      connection = PQconnectdb(uri.c_str());
      if (PQstatus(connection) != CONNECTION_OK) {
        PQfinish(connection);
        connection = nullptr;
        --id;  // nothing was sent
        std::this_thread::sleep_for(50ms);
        continue;
      }
    }
    PGresult* result = Within(connection,
                              "INSERT INTO bookings (id) VALUES ($1) RETURNING current_setting('port')",
                              std::to_string(id));
    const bool done = result != nullptr && PQresultStatus(result) == PGRES_TUPLES_OK;
    {
      std::lock_guard<std::mutex> hold(writes.Lock);
      if (done) {
        writes.Acknowledged.push_back(id);
        writes.Answers.emplace_back(std::atoi(PQgetvalue(result, 0, 0)), Clock::now());
      } else {
        writes.Unknown.push_back(id);
      }
    }
    PQclear(result);
    if (!done) {
      PQfinish(connection);
      connection = nullptr;
    }
  }
  PQfinish(connection);
}

std::size_t Count(Writes& writes) {
  std::lock_guard<std::mutex> hold(writes.Lock);
  return writes.Acknowledged.size();
}

// The first acknowledged commit at or after the moment from a server other
// than the one given; nothing yet if none.
std::optional<Clock::time_point> FirstAnswerElsewhere(Writes& writes, int oldPort,
                                                      Clock::time_point since) {
  std::lock_guard<std::mutex> hold(writes.Lock);
  for (const auto& [port, at] : writes.Answers)
    if (port != oldPort && at >= since) return at;
  return std::nullopt;
}

std::set<int> IdsOn(const std::string& uri) {
  std::set<int> ids;
  PGconn* connection = PQconnectdb(uri.c_str());
  PGresult* result = PQexec(connection, "SELECT id FROM bookings");
  if (PQresultStatus(result) == PGRES_TUPLES_OK)
    for (int row = 0; row < PQntuples(result); ++row) ids.insert(std::atoi(PQgetvalue(result, row, 0)));
  else
    ADD_FAILURE() << "reading the rows: " << PQerrorMessage(connection);
  PQclear(result);
  PQfinish(connection);
  return ids;
}

using Fault = TestServer::PrimaryFault;

struct Round {
  const char* Name;
  Fault Kind;
};

constexpr Round Rounds[] = {
    {"the primary's postmaster killed (SIGKILL)", Fault::PostmasterKilled},
    {"the primary's machine stopped (SIGSTOP of its etcd, Patroni and PostgreSQL)",
     Fault::MachineStopped},
};

// The writers: one on the members' URI as the desks have it, one through
// the pooler that follows the primary.
constexpr int Writers = 2;
constexpr const char* Through[Writers] = {"on the members' URI", "through the pooler"};
constexpr int IdsPerWriter = 500000;

void RunRound(const TestServer::HaCluster& cluster, const Round& round, int firstId) {
  const int old = TestServer::WaitForLeader(cluster, 60);
  ASSERT_GE(old, 0) << "no leader with a synchronous standby";
  const TestServer::HaMember& oldMember = cluster.Members[old];
  const long oldTimeline = TestServer::StateOf(oldMember).Timeline;

  const std::string uris[Writers] = {cluster.Uri, cluster.PoolerUri};
  std::array<Writes, Writers> writes;
  std::vector<std::thread> threads;
  auto stopWriters = [&] {
    for (Writes& w : writes) w.Stop = true;
    for (std::thread& thread : threads)
      if (thread.joinable()) thread.join();
  };
  struct AtEnd {
    decltype(stopWriters)& Stop;
    ~AtEnd() { Stop(); }
  } atEnd{stopWriters};
  for (int w = 0; w < Writers; ++w)
    threads.emplace_back(Write, uris[w], firstId + w * IdsPerWriter, std::ref(writes[w]));
  for (int w = 0; w < Writers; ++w)
    ASSERT_TRUE(Eventually(30s, [&] { return Count(writes[w]) >= 50; }))
        << "the writes " << Through[w] << " do not go through";

  TestServer::StoppedMachine stopped;
  const auto faultAt = Clock::now();
  ASSERT_TRUE(TestServer::TakeAway(oldMember, round.Kind, stopped));

  // Nobody promotes: Patroni does, and the writers' next commits land there.
  const int promoted = TestServer::WaitForLeader(cluster, 90, old);
  std::optional<Clock::time_point> firstWrite[Writers];
  bool wrote = true;
  for (int w = 0; w < Writers; ++w)
    wrote = wrote && Eventually(90s, [&] {
              firstWrite[w] = FirstAnswerElsewhere(writes[w], oldMember.PostgresPort, faultAt);
              return firstWrite[w].has_value();
            });
  if (promoted >= 0 && wrote) {
    // A few more on the new primary, so that its synchronous standby is seen to serve.
    for (Writes& w : writes) {
      const std::size_t before = Count(w);
      Eventually(30s, [&] { return Count(w) >= before + 20; });
    }
  }
  stopWriters();
  TestServer::Wake(stopped);  // the machine is back
  ASSERT_GE(promoted, 0) << "no standby was promoted";
  ASSERT_TRUE(wrote) << "the new primary took no write";
  const TestServer::HaMember& newMember = cluster.Members[promoted];
  for (int w = 0; w < Writers; ++w) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*firstWrite[w] - faultAt);
    std::cout << "[ failover ] " << round.Name << ", " << Through[w] << ": " << took.count()
              << " ms from the fault to the first commit on the new primary (" << newMember.Name
              << "); " << writes[w].Acknowledged.size() << " commits acknowledged, "
              << writes[w].Unknown.size() << " without an answer\n";
  }

  // The promoted member writes on a new timeline, so it was promoted, and
  // every acknowledged commit is there; nothing is there that was not sent.
  const std::string newUri = TestServer::MemberUri(newMember);
  EXPECT_EQ(QueryValue(newUri, "SELECT pg_is_in_recovery()"), "f");
  EXPECT_GT(TestServer::StateOf(newMember).Timeline, oldTimeline);
  const std::set<int> onNew = IdsOn(newUri);
  std::set<int> sent;
  for (int w = 0; w < Writers; ++w) {
    std::size_t missing = 0;
    for (int id : writes[w].Acknowledged) missing += onNew.count(id) == 0;
    EXPECT_EQ(missing, 0u) << "of " << writes[w].Acknowledged.size() << " acknowledged commits "
                           << Through[w];
    sent.insert(writes[w].Acknowledged.begin(), writes[w].Acknowledged.end());
    sent.insert(writes[w].Unknown.begin(), writes[w].Unknown.end());
  }
  for (int id : onNew) EXPECT_TRUE(sent.count(id) == 1 || id < firstId) << "row " << id << " was never sent";
  // status tells the operator who leads now, and that the pooler followed.
  std::string status;
  EXPECT_TRUE(TestServer::RunHaCluster({"status", cluster.Folder}, &status));
  EXPECT_TRUE(TestServer::StatusHasRow(status, {newMember.Name, "leader", "running"})) << status;
  EXPECT_NE(status.find("forwards to " + newMember.Name + " "), std::string::npos) << status;

  // The old primary rejoins as a replica of the new one, streaming, with
  // the same rows.
  const std::string oldUri = TestServer::MemberUri(oldMember);
  const std::string streaming = "SELECT state FROM pg_stat_replication WHERE application_name = '" +
                                oldMember.Name + "'";
  EXPECT_TRUE(Eventually(120s, [&] {
    const TestServer::MemberState state = TestServer::StateOf(oldMember);
    return state.Role == "replica" && state.State == "running" &&
           state.Timeline == TestServer::StateOf(newMember).Timeline &&
           QueryValue(oldUri, "SELECT pg_is_in_recovery()") == "t" &&
           QueryValue(newUri, streaming) == "streaming";
  })) << oldMember.Name << " did not rejoin as a replica: " << TestServer::StateOf(oldMember).Role;
  const std::string count = "SELECT count(*) FROM bookings";
  EXPECT_TRUE(Eventually(60s, [&] { return QueryValue(oldUri, count) == QueryValue(newUri, count); }));
  EXPECT_EQ(IdsOn(oldUri), onNew);
}

TEST(HaFailover, TheManagerPromotesAStandbyAndTheOldPrimaryRejoins) {
  TestServer::HaCluster cluster;
  ASSERT_TRUE(TestServer::StartHaCluster(cluster, /*pooler=*/true));
  ASSERT_EQ(Failure(cluster.Uri, "CREATE TABLE bookings (id integer PRIMARY KEY)"), "");
  int firstId = 1;
  for (const Round& round : Rounds) {
    SCOPED_TRACE(round.Name);
    RunRound(cluster, round, firstId);
    if (HasFatalFailure()) break;
    firstId += 1000000;
  }
  TestServer::StopHaCluster(cluster);
}

}  // namespace
