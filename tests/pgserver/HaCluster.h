#pragma once
// The highly available cluster of tools/hacluster for the tests: three etcd
// members and three PostgreSQL members under Patroni, in a temporary folder,
// stopped when the test program ends (also after a failed test or a killed
// program). Faults are real: a member's postmaster killed, or its whole
// "machine" (its etcd, Patroni and PostgreSQL processes) stopped.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace TestServer {

struct HaMember {
  std::string Name;  // Patroni's name for it, also its replication application_name
  std::string Folder;
  std::string EtcdFolder;
  int PostgresPort = 0;
  int RestPort = 0;
};

struct HaCluster {
  std::string Folder;
  std::string Uri;        // every member, read-write target: what the desks get
  std::string PoolerUri;  // the pooler in front of the primary, if started with one
  std::vector<HaMember> Members;
};

// Starts a cluster through tools/hacluster, with a leader and a synchronous
// standby, and if asked the pooler that follows the primary; ASSERT on the
// result.
// With tls, the members take TCP only under TLS and Uri is verify-full with
// the cluster's password file.
testing::AssertionResult StartHaCluster(HaCluster& cluster, bool pooler = false, bool tls = false);
// A new cluster made by the script from the backups of the cluster in the
// folder from, recovered to the moment to (a PostgreSQL timestamp; empty:
// the last archived point); ASSERT on the result.
testing::AssertionResult RestoreHaCluster(const std::string& from, HaCluster& cluster,
                                          const std::string& to = "");
// Runs the script with the arguments (stop, status, backup ...): success
// when it ends with status 0, its messages in the result; what it printed
// on standard output.
testing::AssertionResult RunHaCluster(const std::vector<std::string>& arguments,
                                      std::string* printed = nullptr);
void StopHaCluster(HaCluster& cluster);

// Whether the table that "status" printed has a row whose first words are
// these (name, role, state) and, if given, whose last is that (the
// postmaster's process id).
bool StatusHasRow(const std::string& status, const std::vector<std::string>& starts,
                  const std::string& last = "");

// A URI straight to one member's server.
std::string MemberUri(const HaMember& member, const std::string& database = "orvellan");

// What the member's Patroni says of itself: its role ("primary" or
// "replica"), state ("running", ...), timeline; empty role when it does not
// answer within two seconds.
struct MemberState {
  std::string Role;
  std::string State;
  long Timeline = 0;
};
MemberState StateOf(const HaMember& member);

// The index of the member that leads with a synchronous standby beside it,
// waiting up to the deadline; -1 if none.
int WaitForLeader(const HaCluster& cluster, int seconds, int notThis = -1);

// The old leader has come back as a replica of the new one by Patroni's own
// means: Patroni says so, its server is in recovery on the leader's
// timeline and streams from it, and each of the tables of the database
// holds as many rows on both; waiting up to the deadline.
testing::AssertionResult WaitForRejoin(const HaMember& old, const HaMember& leader,
                                       const std::vector<std::string>& tables, int seconds,
                                       const std::string& database = "orvellan");

// The member's postmaster, and every process of its "machine": its etcd
// member, Patroni, the postmaster and the postmaster's children.
pid_t PostmasterOf(const HaMember& member);
std::vector<pid_t> MachineOf(const HaMember& member);

// How a failover test takes the primary away: its postmaster killed, or its
// whole machine stopped until the test wakes it.
enum class PrimaryFault { PostmasterKilled, MachineStopped };

// The processes a fault stopped: woken by Wake, or at the latest when this
// goes, however the test ends.
struct StoppedMachine {
  std::vector<pid_t> Processes;
  StoppedMachine() = default;
  StoppedMachine(const StoppedMachine&) = delete;
  StoppedMachine& operator=(const StoppedMachine&) = delete;
  ~StoppedMachine();
};
void Wake(StoppedMachine& machine);

// The fault done to the member: SIGKILL to its postmaster, or SIGSTOP to
// every process of its machine (kept in stopped); ASSERT on the result.
testing::AssertionResult TakeAway(const HaMember& primary, PrimaryFault fault,
                                  StoppedMachine& stopped);
// The member's PostgreSQL: the postmaster and its children; and of those,
// the WAL senders that stream to the standbys.
std::vector<pid_t> ServerOf(const HaMember& member);
std::vector<pid_t> WalSendersOf(const HaMember& member);

// The first field of the first row ("" for a command that returns none), or
// nothing on any failure; for polling.
std::optional<std::string> QueryValue(const std::string& uri, const std::string& sql);

}  // namespace TestServer
