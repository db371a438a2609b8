/*
 * Runs a pgbouncer process in front of a test cluster for as long as a test needs it. StartPooler
 * makes a folder, writes the settings into it, starts the process and tries real connections until
 * one succeeds; only then does it record a copy in Started. StopPooler ends the process, removes
 * the folder and drops that record. A pooler that nobody stopped is ended by StopAtEnd when the
 * program ends normally, or by the script given to RunAtExit when the program is killed.
 */
#include "Pooler.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "Processes.h"
#include "ScratchFiles.h"

namespace TestServer {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int ListenPort = 6432;  // the socket's number; the folder is the pooler's own

// Every pooler a test started and did not stop, stopped when the program
// ends (by value: a failed test leaves its fixture's struct gone).
std::mutex PoolersLock;
std::vector<Pooler> Started;

struct StopAtEnd : testing::Environment {
  void TearDown() override {
    // The list is taken out under the lock and worked through without it: StopPooler locks
    // PoolersLock itself and erases from Started.
    std::vector<Pooler> poolers;
    {
      std::lock_guard<std::mutex> hold(PoolersLock);
      poolers.swap(Started);
    }
    for (Pooler& pooler : poolers) StopPooler(pooler);
  }
};

// The comma expression yields a bool, so the environment is registered while statics are
// initialised, before the tests run. googletest owns and deletes it.
[[maybe_unused]] const bool Registered = (testing::AddGlobalTestEnvironment(new StopAtEnd), true);

bool Answers(const std::string& uri) {
  PGconn* connection = PQconnectdb(uri.c_str());
  const bool up = PQstatus(connection) == CONNECTION_OK;
  // libpq wants PQfinish after a failed connection as well.
  PQfinish(connection);
  return up;
}

}  // namespace

std::string PoolerUri(const Pooler& pooler, std::string_view database) {
  // The URI names no host before the path; a host parameter that starts with a slash makes libpq
  // look for the socket in that folder.
  return "postgresql:///" + std::string(database) + "?host=" + pooler.Folder +
         "&port=" + std::to_string(ListenPort) + "&user=orvellan";
}

testing::AssertionResult StartPooler(Pooler& pooler, const Cluster& server, int serverConnections) {
  pooler = {};
  pooler.Folder = ScratchFiles::MakeFolder("pool", ScratchFiles::SystemTemporary);
  if (pooler.Folder.empty()) return testing::AssertionFailure() << "mkdtemp failed";
  if (!GiveToServerUser(pooler.Folder))
    return testing::AssertionFailure() << "chown of " << pooler.Folder << " failed";
  // pgbouncer removes its pid file when it ends; left there, it names one
  // that outlived a killed test program.
  RunAtExit("f='" + pooler.Folder +
            "'; [ -f \"$f/pgbouncer.pid\" ] && kill \"$(cat \"$f/pgbouncer.pid\")\"; rm -rf \"$f\"");
  {
    // The inner block closes both files, so their text is written out before pgbouncer reads it.
    std::ofstream users(pooler.Folder + "/userlist.txt");
    // Even with auth_type = trust, pgbouncer accepts only user names listed in this file.
    users << "\"orvellan\" \"\"\n";
    std::ofstream ini(pooler.Folder + "/pgbouncer.ini");
    // The * entry passes any database name on unchanged, so databases created later are reached
    // too. The connection limit counts for each database, not for the whole pooler.
    ini << "[databases]\n"
        << "* = host=" << server.Folder << " port=" << server.Port << "\n"
        << "[pgbouncer]\n"
        << "listen_addr =\n"
        << "listen_port = " << ListenPort << "\n"
        << "unix_socket_dir = " << pooler.Folder << "\n"
        << "auth_type = trust\n"
        << "auth_file = " << pooler.Folder << "/userlist.txt\n"
        << "logfile = " << pooler.Folder << "/pgbouncer.log\n"
        << "pidfile = " << pooler.Folder << "/pgbouncer.pid\n"
        // A client holds a server connection only inside a transaction.
        << "pool_mode = transaction\n"
        << "max_client_conn = " << PoolClients << "\n"
        << "default_pool_size = " << serverConnections << "\n"
        << "max_db_connections = " << serverConnections << "\n";
    if (!users || !ini) return testing::AssertionFailure() << "the settings could not be written";
  }
  // A descriptor for each client and each server connection, and some.
  pooler.Process = StartProgram({"pgbouncer", pooler.Folder + "/pgbouncer.ini"},
                                pooler.Folder + "/pgbouncer.out", PoolClients + 200);
  if (pooler.Process < 0) return testing::AssertionFailure() << "fork failed";
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!Answers(PoolerUri(pooler, "postgres"))) {
    int status = 0;
    // WNOHANG only looks. If the process has ended, this call also reaps it, and Process becomes
    // -1 so that a later StopPooler does not signal a process id no longer its own.
    if (waitpid(pooler.Process, &status, WNOHANG) == pooler.Process) {
      pooler.Process = -1;
      return testing::AssertionFailure() << "pgbouncer ended:\n"
                                         << FileTail(pooler.Folder + "/pgbouncer.out")
                                         << FileTail(pooler.Folder + "/pgbouncer.log");
    }
    if (std::chrono::steady_clock::now() > end) {
      // The log is read first, since StopPooler removes the folder it lies in.
      const std::string log = FileTail(pooler.Folder + "/pgbouncer.log");
      StopPooler(pooler);
      return testing::AssertionFailure() << "pgbouncer does not answer:\n" << log;
    }
    std::this_thread::sleep_for(50ms);
  }
  std::lock_guard<std::mutex> hold(PoolersLock);
  Started.push_back(pooler);
  return testing::AssertionSuccess();
}

void StopPooler(Pooler& pooler) {
  if (pooler.Process > 0) {
    kill(pooler.Process, SIGTERM);
    int status = 0;
    // The folder may go only after the process has ended; a signal that interrupts the wait just
    // repeats it.
    while (waitpid(pooler.Process, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code error;
  if (!pooler.Folder.empty()) fs::remove_all(pooler.Folder, error);
  std::lock_guard<std::mutex> hold(PoolersLock);
  // Started holds copies, so the entry is found by its folder, which each pooler has to itself.
  // This has to come before the struct is reset.
  std::erase_if(Started, [&](const Pooler& started) { return started.Folder == pooler.Folder; });
  pooler = {};
}

}  // namespace TestServer
