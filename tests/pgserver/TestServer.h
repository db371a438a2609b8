#pragma once
// Private database clusters for the tests: each in a temporary folder of its
// own, reached only through a Unix socket in that folder (no TCP), run as an
// unprivileged user when the tests run as root, and stopped when the test
// program ends, also after a failed test. A test that needs a server and
// cannot start one fails; none is skipped.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "storage/PlaneRecord.h"

namespace TestServer {

struct Cluster {
  std::string Folder;   // holds the data folder, the socket and the server's log
  std::string Data;
  // Its socket's number (each cluster has a socket folder of its own); set
  // it, with a matching "port =" setting, for one that listens on 127.0.0.1.
  int Port = 5432;
  bool Running = false;
};

// The connection URI of a database on the cluster, as the programs take it.
std::string UriOf(const Cluster& cluster, std::string_view database = "postgres");
// The same URI, connecting as another user.
std::string AsUser(const std::string& uri, std::string_view user);

// A new cluster, started; ASSERT on the result. The extra lines go to its
// configuration file.
testing::AssertionResult CreateCluster(Cluster& cluster, std::string_view settings = {});
testing::AssertionResult StartCluster(Cluster& cluster);
// A hot standby of the primary, following its log under the name given
// (for synchronous_standby_names), started.
testing::AssertionResult CreateStandby(Cluster& standby, const Cluster& primary,
                                       std::string_view name);
// mode: "fast" or "immediate" (a hard stop, as a crash would leave it).
testing::AssertionResult StopCluster(Cluster& cluster, std::string_view mode = "fast");
// Runs one of the server's programs (pg_ctl, pg_basebackup, ...) as the
// cluster's user; its output goes to the cluster's log folder.
int RunServerProgram(const Cluster& cluster, const std::vector<std::string>& arguments);
// Stops the cluster if it runs and removes its folder.
void RemoveCluster(Cluster& cluster);

// The cluster this test program shares, started at first use.
Cluster& SharedCluster();
// A new, empty database on the shared cluster (no tables), for one test;
// its URI.
std::string NewDatabase();
// A new database on the shared cluster with the desk's tables created.
std::string NewBase();

// The desk's tables in the database, empty.
void CreateTables(const std::string& uri);
// A whole base (records one after another) and its log loaded into an
// empty server base, through the server home; fails the test on an error.
void LoadBase(const std::string& uri, std::string_view records, std::string_view log);
// The server base's records and log, as one moment.
void ReadBase(const std::string& uri, std::string& records, std::string& log);

// A plane of that number with seats free, as the server base stores it.
Storage::RecordBytes Plane(std::uint16_t number, std::uint16_t seats, const char* destination = "Lisbon");

// The log entry a desk writes when it books the plane for this passenger.
std::string DeskEntry(const Storage::RecordBytes& plane, std::string_view name = "Ann Lee");

// One statement on the database, for setting up and looking; fails the
// test on an error. Returns the first field of the first row, or "".
std::string Query(const std::string& uri, const std::string& sql);

}  // namespace TestServer
