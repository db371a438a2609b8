// The pooler in the tested shape: 200 client processes at once through
// PgBouncer in transaction pooling to a server that takes 60 connections,
// each running short read-write transactions with parameters (no named
// prepared statement outlives a transaction there). None fails, every
// change is there once, and the server never sees more than the pool's 50.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "Pooler.h"
#include "TestServer.h"

namespace {

using namespace std::chrono_literals;

constexpr int Clients = 200;
// At most five failures a client, so the count fits an exit status and can't be mistaken for the
// 100 of a failed connection.
constexpr int TransactionsEach = 5;
constexpr int Seats = 10;

// Parameters go as text with their types left to the server, in the unnamed statement, so nothing
// has to outlive the transaction. Only a command without rows counts as done: a SELECT would come
// back as false.
bool Run(PGconn* connection, const char* sql, int parameters, const char* const* values) {
  PGresult* result = PQexecParams(connection, sql, parameters, nullptr, values, nullptr, nullptr, 0);
  const bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
  PQclear(result);
  return done;
}

// One client process: connected, it says so on the ready pipe and waits
// until the start pipe closes; its exit status is the number of failed
// transactions (100 when it could not connect).
[[noreturn]] void Client(const std::string& uri, int client, int ready, int start) {
  PGconn* connection = PQconnectdb(uri.c_str());
  const char byte = PQstatus(connection) == CONNECTION_OK ? 'r' : 'f';
  // The 'f' is written before leaving, so the parent counts a refusal at once instead of waiting
  // out its deadline. _exit skips the exit handlers and buffered output inherited from the test
  // process.
  if (write(ready, &byte, 1) != 1 || byte == 'f') _exit(100);
  char ignored;
  // No byte is ever sent: read returns 0 once the last write end is closed, and only an
  // interrupted read is repeated.
  while (read(start, &ignored, 1) < 0 && errno == EINTR) {
  }
  int failed = 0;
  for (int n = 0; n < TransactionsEach; ++n) {
    // Neighbouring clients meet on the same rows: client 198 takes seats 8, 9, 0, 1, 2. Each
    // transaction locks a single seat row, so they queue for it but cannot deadlock.
    const std::string seat = std::to_string((client + n) % Seats);
    const std::string who = std::to_string(client);
    const char* update[] = {seat.c_str()};
    const char* insert[] = {seat.c_str(), who.c_str()};
    // The chain stops at the first failure, so COMMIT is never sent for an aborted transaction,
    // which the server would answer with a rollback that still looks like success.
    const bool done =
        Run(connection, "BEGIN", 0, nullptr) &&
        Run(connection, "UPDATE seats SET sold = sold + 1 WHERE id = $1", 1, update) &&
        Run(connection, "INSERT INTO sales (seat, client) VALUES ($1, $2)", 2, insert) &&
        Run(connection, "COMMIT", 0, nullptr);
    if (!done) {
      ++failed;
      // Ends the failed transaction so that the next BEGIN starts a new one; its own result
      // doesn't matter.
      Run(connection, "ROLLBACK", 0, nullptr);
    }
  }
  PQfinish(connection);
  _exit(failed);
}

int ServerConnections(const std::string& direct, const std::string& database) {
  return std::stoi(TestServer::Query(
      direct, "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend'"
              " AND pid <> pg_backend_pid() AND datname = '" + database + "'"));
}

TEST(Pooler, TwoHundredClientsThroughFiftyServerConnectionsWithNoError) {
  TestServer::Cluster server;
  ASSERT_TRUE(TestServer::CreateCluster(server, "max_connections = 60\n"));
  TestServer::Query(TestServer::UriOf(server), "CREATE DATABASE desk");
  const std::string direct = TestServer::UriOf(server, "desk");
  TestServer::Query(direct, "CREATE TABLE seats (id integer PRIMARY KEY, sold integer NOT NULL)");
  TestServer::Query(direct, "INSERT INTO seats SELECT n, 0 FROM generate_series(0, " +
                                std::to_string(Seats - 1) + ") AS n");
  TestServer::Query(direct, "CREATE TABLE sales (n serial PRIMARY KEY, seat integer, client integer)");
  TestServer::Pooler pooler;
  ASSERT_TRUE(TestServer::StartPooler(pooler, server));
  const std::string uri = TestServer::PoolerUri(pooler, "desk");

  int ready[2], start[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> clients;
  for (int client = 0; client < Clients; ++client) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      // A write end left open in any child would keep the start pipe from ever reaching its end,
      // and all clients would wait on.
      close(start[1]);
      Client(uri, client, ready[1], start[0]);
    }
    clients.push_back(child);
  }
  // With the parent's copy closed, read gives 0 once every child has gone, which ends the count
  // below early.
  close(ready[1]);
  close(start[0]);
  // All connected at once: far more clients than the server would take.
  int connected = 0, refused = 0;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (connected + refused < Clients && std::chrono::steady_clock::now() < end) {
    pollfd wait{ready[0], POLLIN, 0};
    // Waking at least once a second lets the loop check its deadline even if no client reports.
    if (poll(&wait, 1, 1000) <= 0) continue;
    char byte;
    if (read(ready[0], &byte, 1) != 1) break;
    (byte == 'r' ? connected : refused) += 1;
  }
  EXPECT_EQ(connected, Clients);
  int most = ServerConnections(direct, "desk");
  close(start[1]);  // go

  int failures = 0, left = Clients;
  while (left > 0 && std::chrono::steady_clock::now() < end + 60s) {
    most = std::max(most, ServerConnections(direct, "desk"));
    for (pid_t& child : clients) {
      int status = 0;
      // A reaped client is marked -1 and must be skipped: waitpid(-1) would collect any child.
      if (child > 0 && waitpid(child, &status, WNOHANG) == child) {
        // A client ended by a signal has no exit status, so it adds 1000 instead.
        failures += WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
        child = -1;
        --left;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  for (pid_t child : clients)
    if (child > 0) {
      // The check above matters here too, as kill(-1) would signal every process the user may
      // signal.
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  close(ready[0]);
  EXPECT_EQ(left, 0) << "clients still running at the deadline";
  EXPECT_EQ(failures, 0);
  std::cout << "[ pooler ] " << Clients << " clients, at most " << most
            << " server connections seen\n";
  // Samples are about 20 ms or more apart, so this is the highest count seen, and a shorter peak
  // can be missed.
  EXPECT_LE(most, TestServer::PoolServerConnections);
  EXPECT_GT(most, 0);
  // 200 clients with 5 transactions each make 1000, expected both as the sum of sold and as rows
  // in sales.
  const int total = Clients * TransactionsEach;
  EXPECT_EQ(TestServer::Query(direct, "SELECT sum(sold) FROM seats"), std::to_string(total));
  EXPECT_EQ(TestServer::Query(direct, "SELECT count(*) FROM sales"), std::to_string(total));
  TestServer::StopPooler(pooler);
  TestServer::RemoveCluster(server);
}

}  // namespace
