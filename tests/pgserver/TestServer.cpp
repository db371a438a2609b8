/*
 * Makes and runs private PostgreSQL clusters with the server's own programs, and fills and reads
 * their databases through libpq and the storage code. A cluster gets its folder and its clean-up
 * from MakeFolder, its data from initdb or pg_basebackup, and then goes through StartCluster;
 * RemoveCluster undoes all of it. Tests that need just a database take one on the shared cluster
 * from NewDatabase or NewBase. Clean-up works on pointers to the callers' structs, so a Cluster
 * must stay alive at its address until it is removed or the program's tests are over.
 */
#include "TestServer.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "Processes.h"
#include "ScratchFiles.h"
#include "storage/Passenger.h"
#include "storage/server/ServerBase.h"
#include "storage/server/ServerHome.h"

namespace TestServer {

namespace {

namespace fs = std::filesystem;

// initdb creates this superuser, and UriOf and pg_basebackup connect as it.
constexpr const char* SuperUser = "orvellan";

// Small, since many test programs run their clusters side by side.
constexpr const char* TestSettings =
    "listen_addresses = ''\n"
    "port = 5432\n"
    "shared_buffers = 16MB\n"
    "max_connections = 60\n"
    "fsync = off\n"
    "full_page_writes = off\n";

// The bin folder of the highest installed version that has initdb, or an empty string if there is
// none. A missing /usr/lib/postgresql only sets the error code and leaves the loop empty.
std::string ServerBinaries() {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error))
    if (fs::exists(entry.path() / "bin" / "initdb")) found.push_back(entry.path() / "bin");
  if (found.empty()) return {};
  // Versions are compared as numbers, taken from the folder above bin: as text, 9 would sort after
  // 16. std::stoi throws on a folder name that does not start with a number.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::stoi(a.parent_path().filename()) < std::stoi(b.parent_path().filename());
  });
  return found.back().string();
}

std::string LogFile(const Cluster& cluster) { return cluster.Folder + "/programs.log"; }

// The server's log comes after the programs' output, so when the joined text is cut to its last
// 3000 bytes, the programs' output is what goes first. A file that does not exist adds nothing.
std::string LogTail(const Cluster& cluster) {
  std::ifstream in(LogFile(cluster));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ifstream server(cluster.Folder + "/server.log");
  text.append((std::istreambuf_iterator<char>(server)), std::istreambuf_iterator<char>());
  return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

// Every cluster a test started, stopped when the program ends.
std::mutex ClustersLock;
// Pointers, not copies, so that the final clean-up sees the present Folder and Running of each
// cluster.
std::vector<Cluster*> Started;

struct StopAtEnd : testing::Environment {
  void TearDown() override {
    // RemoveCluster calls Forget, which takes the same lock and erases from Started; hence the
    // swap, and the loop outside the lock.
    std::vector<Cluster*> clusters;
    {
      std::lock_guard<std::mutex> hold(ClustersLock);
      clusters.swap(Started);
    }
    for (Cluster* cluster : clusters) RemoveCluster(*cluster);
  }
};

// Registered before the tests run. The environment's TearDown comes before static objects are
// destroyed, so the struct in SharedCluster still exists then.
[[maybe_unused]] const bool Registered =
    (testing::AddGlobalTestEnvironment(new StopAtEnd), true);

// After a test program killed before its end (a timeout, a crash), the
// cluster still there is stopped and its folder removed; after a normal end
// the folder is gone and nothing is done. The server refuses to run as root,
// so it is stopped as its own user then.
void Watch(const Cluster& cluster) {
  // The script must stay on one line, since the watchdog splits its input at line ends. It tests
  // for postmaster.pid when it runs, not now, and pg_ctl waits for the stop before the folder is
  // removed.
  RunAtExit("f='" + cluster.Folder + "'; [ -f \"$f/data/postmaster.pid\" ] && " +
            ServerUserInScript() + "'" + ServerBinaries() +
            "/pg_ctl' -D \"$f/data\" -m immediate -w stop; rm -rf \"$f\"");
}

// Called before any data exists, so a cluster whose creation fails half-way is cleaned up too. A
// struct used again keeps its single entry.
void Remember(Cluster& cluster) {
  Watch(cluster);
  std::lock_guard<std::mutex> hold(ClustersLock);
  if (std::find(Started.begin(), Started.end(), &cluster) == Started.end())
    Started.push_back(&cluster);
}

void Forget(Cluster& cluster) {
  std::lock_guard<std::mutex> hold(ClustersLock);
  Started.erase(std::remove(Started.begin(), Started.end(), &cluster), Started.end());
}

}  // namespace

std::string UriOf(const Cluster& cluster, std::string_view database) {
  return "postgresql:///" + std::string(database) + "?host=" + cluster.Folder +
         "&port=" + std::to_string(cluster.Port) + "&user=" + SuperUser;
}

// Cuts at the last "&user=" and puts the new name there, so the user must be the last parameter,
// as UriOf writes it: "...&port=5432&user=orvellan" for ann becomes "...&port=5432&user=ann". A
// URI without that parameter just gets it added.
std::string AsUser(const std::string& uri, std::string_view user) {
  return uri.substr(0, uri.rfind("&user=")) + "&user=" + std::string(user);
}

// The first argument is a bare program name, such as initdb, and gets the path of the chosen
// version. Having no server programs or no arguments gives -1, which callers comparing with 0
// treat like any failed run.
int RunServerProgram(const Cluster& cluster, const std::vector<std::string>& arguments) {
  const std::string binaries = ServerBinaries();
  if (binaries.empty() || arguments.empty()) return -1;
  std::vector<std::string> program = arguments;
  program[0] = binaries + "/" + program[0];
  return RunProgram(program, LogFile(cluster), true);
}

namespace {

// Sets the path of the data folder but does not create it; initdb or pg_basebackup does that as
// the server's user, which is why the outer folder changes owner first.
testing::AssertionResult MakeFolder(Cluster& cluster) {
  cluster.Folder = ScratchFiles::MakeFolder("pg", ScratchFiles::SystemTemporary);
  if (cluster.Folder.empty()) return testing::AssertionFailure() << "mkdtemp failed";
  cluster.Data = cluster.Folder + "/data";
  if (!GiveToServerUser(cluster.Folder))
    return testing::AssertionFailure() << "chown of " << cluster.Folder << " failed";
  Remember(cluster);
  return testing::AssertionSuccess();
}

}  // namespace

testing::AssertionResult CreateStandby(Cluster& standby, const Cluster& primary,
                                       std::string_view name) {
  if (testing::AssertionResult made = MakeFolder(standby); !made) return made;
  standby.Port = primary.Port;  // its settings are the primary's
  // The primary must be running. -R writes the standby's recovery settings from the connection
  // string after -d, application_name included, so the standby later streams under the given name.
  // -X stream also fetches the log written during the copy, and -c fast asks for an immediate
  // checkpoint instead of a slow one.
  if (RunServerProgram(standby,
                       {"pg_basebackup", "-D", standby.Data, "-R", "-X", "stream", "-c", "fast", "-d",
                        "host=" + primary.Folder + " port=" + std::to_string(primary.Port) +
                            " user=" + SuperUser + " application_name=" + std::string(name)}) != 0)
    return testing::AssertionFailure() << "pg_basebackup failed:\n" << LogTail(standby);
  {
    // The copied settings name the primary's socket folder; the last line counts.
    std::ofstream conf(standby.Data + "/postgresql.conf", std::ios::app);
    conf << "unix_socket_directories = '" << standby.Folder << "'\n";
    if (!conf) return testing::AssertionFailure() << "the configuration could not be written";
  }
  return StartCluster(standby);
}

testing::AssertionResult CreateCluster(Cluster& cluster, std::string_view settings) {
  // Checked first, so that the message says what to install instead of reporting a failed initdb.
  if (ServerBinaries().empty())
    return testing::AssertionFailure()
           << "no PostgreSQL server programs in /usr/lib/postgresql (bash tools/setup --tests)";
  if (testing::AssertionResult made = MakeFolder(cluster); !made) return made;
  // Trust lets tests connect as any existing user without a password, the C locale sorts alike on
  // every machine, and -N skips flushing files to disk.
  if (RunServerProgram(cluster, {"initdb", "-D", cluster.Data, "-U", SuperUser, "-A", "trust",
                                 "-E", "UTF8", "--locale=C", "-N"}) != 0)
    return testing::AssertionFailure() << "initdb failed:\n" << LogTail(cluster);
  {
    // PostgreSQL takes the last value given for a setting, so these lines override those of
    // initdb, and the caller's override both: "max_connections = 200" in settings wins over the 60
    // above.
    std::ofstream conf(cluster.Data + "/postgresql.conf", std::ios::app);
    conf << TestSettings << "unix_socket_directories = '" << cluster.Folder << "'\n"
         << settings << "\n";
    if (!conf) return testing::AssertionFailure() << "the configuration could not be written";
  }
  return StartCluster(cluster);
}

// Also starts a cluster again after StopCluster. With -w, pg_ctl returns once the server is ready,
// or fails after 60 seconds; Running is set only on success.
testing::AssertionResult StartCluster(Cluster& cluster) {
  if (RunServerProgram(cluster, {"pg_ctl", "-D", cluster.Data, "-l", cluster.Folder + "/server.log",
                                 "-w", "-t", "60", "start"}) != 0)
    return testing::AssertionFailure() << "the server did not start:\n" << LogTail(cluster);
  cluster.Running = true;
  return testing::AssertionSuccess();
}

testing::AssertionResult StopCluster(Cluster& cluster, std::string_view mode) {
  if (RunServerProgram(cluster, {"pg_ctl", "-D", cluster.Data, "-m", std::string(mode), "-w",
                                 "-t", "60", "stop"}) != 0)
    return testing::AssertionFailure() << "the server did not stop:\n" << LogTail(cluster);
  // After a failed stop Running stays true, so RemoveCluster will try once more.
  cluster.Running = false;
  return testing::AssertionSuccess();
}

void RemoveCluster(Cluster& cluster) {
  // An empty folder means never made or already removed, so a second call does nothing.
  if (cluster.Folder.empty()) return;
  // The stop must come before the removal, because pg_ctl finds the server through its data
  // folder. The data is about to be deleted, so no clean shutdown is needed, and a failed stop
  // does not keep the folder.
  if (cluster.Running) (void)StopCluster(cluster, "immediate");
  std::error_code error;
  fs::remove_all(cluster.Folder, error);
  Forget(cluster);
  cluster = {};
}

Cluster& SharedCluster() {
  static Cluster cluster;
  static bool started = false;
  if (!started) {
    const testing::AssertionResult made = CreateCluster(cluster);
    // On failure the caller still gets a reference, to a cluster that is not running; NewDatabase
    // checks Running for this reason.
    if (!made) {
      ADD_FAILURE() << made.message();
      // Every later test that needs the server fails too, none is skipped.
      return cluster;
    }
    started = true;
  }
  return cluster;
}

// An error is a non-fatal test failure: the test goes on with an empty string, which is also what
// a NULL field gives.
std::string Query(const std::string& uri, const std::string& sql) {
  PGconn* connection = PQconnectdb(uri.c_str());
  std::string value;
  if (PQstatus(connection) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot connect to " << uri << ": " << PQerrorMessage(connection);
  } else {
    PGresult* result = PQexec(connection, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
    else if (PQntuples(result) > 0 && PQnfields(result) > 0)
      value = PQgetvalue(result, 0, 0);
    // The value has been copied into the string by now; the pointer from PQgetvalue is invalid
    // once the result is cleared.
    PQclear(result);
  }
  PQfinish(connection);
  return value;
}

std::string NewDatabase() {
  static std::atomic<int> made{0};
  Cluster& cluster = SharedCluster();
  if (!cluster.Running) {
    ADD_FAILURE() << "no test server";
    // A URI with a socket folder that does not exist makes later connections fail, where an empty
    // one would let libpq fall back on its default server.
    return "postgresql:///none?host=/nonexistent";
  }
  // Names run base1, base2 and so on. A count within this program is enough, as no other program
  // uses its shared cluster.
  const std::string name = "base" + std::to_string(++made);
  Query(UriOf(cluster), "CREATE DATABASE " + name);
  return UriOf(cluster, name);
}

std::string NewBase() {
  const std::string uri = NewDatabase();
  CreateTables(uri);
  return uri;
}

Storage::RecordBytes Plane(std::uint16_t number, std::uint16_t seats, const char* destination) {
  Storage::PlaneRecord plane;
  plane.Number = number;
  Text::Assign(plane.Destination, destination);
  plane.Seat = seats;
  return Storage::EncodeRecord(plane);
}

std::string DeskEntry(const Storage::RecordBytes& plane, std::string_view name) {
  // Passport and seat label are fixed, so callers vary only the plane and the name. The text comes
  // from the storage code's own EntryText.
  Storage::Passenger passenger;
  Text::Assign(passenger.Name, name);
  Text::Assign(passenger.Passport, "X1234567");
  Text::Assign(passenger.SeatLabel, "3C");
  return Storage::EntryText(passenger, Storage::DecodeRecord(plane));
}

void CreateTables(const std::string& uri) {
  Storage::Server::ServerLink link{uri};
  bool created = false;
  const Storage::Status status = Storage::Server::ServerCreateSchema(link, created);
  // A good status is not enough: the call must also report that it created the tables, so a
  // database where it did not fails the test.
  if (!created || Storage::Failed(status))
    ADD_FAILURE() << "the tables were not created: " << status.Detail;
  Storage::Server::DisconnectServer(link);
}

void LoadBase(const std::string& uri, std::string_view records, std::string_view log) {
  Storage::Server::ServerHome home = Storage::Server::OpenServerHome(uri, {});
  Storage::LoadReport report;
  // Each later step runs only while the status is good, so the first error is the one reported.
  // The home is closed in either case.
  Storage::Status status = Storage::BeginLoad(home, Storage::LoadKind::IntoEmpty, report);
  if (!Storage::Failed(status) && report.NotEmpty) ADD_FAILURE() << uri << " is not empty";
  if (!Storage::Failed(status)) status = Storage::LoadRecords(home, records);
  if (!Storage::Failed(status)) status = Storage::LoadLog(home, log);
  if (!Storage::Failed(status)) status = Storage::FinishLoad(home);
  if (Storage::Failed(status)) ADD_FAILURE() << "the base was not loaded: " << status.Detail;
  Storage::CloseHome(home);
}

void ReadBase(const std::string& uri, std::string& records, std::string& log) {
  records.clear();
  log.clear();
  Storage::Server::ServerHome home = Storage::Server::OpenServerHome(uri, {});
  // Both loops read between BeginSnapshot and EndSnapshot, which is what ties the records and the
  // log to the same moment.
  Storage::Status status = Storage::BeginSnapshot(home);
  for (bool more = true; more && !Storage::Failed(status);) {
    std::vector<Storage::RecordBytes> piece;
    // The next record to read follows from the bytes gathered so far. With 5000 records the first
    // piece has 4096, the second starts at 4096 and brings 904, and being short it ends the loop;
    // exactly 4096 records take one more, empty read.
    status = Storage::ReadRecords(home, records.size() / Storage::RecordSize, 4096, piece);
    for (const Storage::RecordBytes& record : piece)
      records.append(reinterpret_cast<const char*>(record.data()), record.size());
    more = piece.size() == 4096;
  }
  Storage::LogCursor cursor;
  // The cursor carries the position from call to call, and an empty piece marks the end of the
  // log.
  for (bool more = true; more && !Storage::Failed(status);) {
    std::string piece;
    status = Storage::ReadLog(home, cursor, piece);
    log += piece;
    more = !piece.empty();
  }
  if (Storage::Failed(status)) ADD_FAILURE() << "the base was not read: " << status.Detail;
  // Reached after a failure too; records and log then hold whatever was read before it.
  Storage::EndSnapshot(home);
  Storage::CloseHome(home);
}

}  // namespace TestServer
