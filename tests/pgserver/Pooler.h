#pragma once
// PgBouncer in front of a test cluster, as the desks of a big site reach
// the server: transaction pooling, at most 50 server connections, room for
// 1,100 clients. It listens on a Unix socket in a temporary folder of its
// own (no TCP), runs as nobody when the tests run as root, and is stopped
// when the test program ends, also after a failed test or a killed program.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "TestServer.h"

namespace TestServer {

constexpr int PoolServerConnections = 50;
constexpr int PoolClients = 1100;

struct Pooler {
  std::string Folder;  // its settings, socket, log and pid file
  pid_t Process = -1;
};

// Starts the pooler before the cluster's server; ASSERT on the result.
// With one server connection, every session's transactions share it.
testing::AssertionResult StartPooler(Pooler& pooler, const Cluster& server,
                                     int serverConnections = PoolServerConnections);
void StopPooler(Pooler& pooler);

// The URI of a database on the server, through the pooler.
std::string PoolerUri(const Pooler& pooler, std::string_view database);

}  // namespace TestServer
