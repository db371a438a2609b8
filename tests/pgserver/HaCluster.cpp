/*
 * Runs the tools/hacluster script to make, restore and stop clusters of three PostgreSQL members
 * under Patroni, and gives tests the means to watch and break them. The cluster's folder ties it
 * together: the script's results and the pid files are read from it, members are reached through
 * sockets in it, and stopping goes by its path alone. What a member is doing is learned from
 * Patroni's REST API, from SQL and from /proc. The waiting functions poll these until a deadline,
 * since a failover or a rejoin takes its own time.
 */
#include "HaCluster.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <type_traits>

#include "Processes.h"
#include "ScratchFiles.h"

namespace TestServer {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string Script = std::string(ORVELLAN_SOURCE_DIR) + "/tools/hacluster";

// The semicolon makes the folder go even when the stop fails. The path stands in single quotes, so
// it must not hold one itself.
std::string StopScript(const std::string& folder) {
  return "bash '" + Script + "' stop '" + folder + "' >/dev/null 2>&1; rm -rf '" + folder + "'";
}

// The folder of every cluster a test started and did not stop, stopped
// when the program ends (by its folder: a failed test leaves its fixture's
// struct gone).
std::mutex ClustersLock;
std::vector<std::string> Started;

void Stop(const std::string& folder) { RunProgram({"/bin/bash", "-c", StopScript(folder)}, "/dev/null"); }

struct StopAtEnd : testing::Environment {
  void TearDown() override {
    std::vector<std::string> folders;
    {
      std::lock_guard<std::mutex> hold(ClustersLock);
      // Swapped out under the lock, so that the slow stops below run without holding it.
      folders.swap(Started);
    }
    for (const std::string& folder : folders) Stop(folder);
  }
};

// The initializer runs before main, which registers the environment in time for the tests; the
// comma expression only serves to give the bool a value. googletest owns the object from then on.
[[maybe_unused]] const bool Registered = (testing::AddGlobalTestEnvironment(new StopAtEnd), true);

// One HTTP GET to Patroni's REST API on 127.0.0.1; the status (0 when there
// is no answer in two seconds: a stopped process's port still takes the
// connection) and the body.
struct Reply {
  int Status = 0;
  std::string Body;
};

// Asks in HTTP/1.0, where the server closes the connection after its answer, so reading to the end
// of the stream gives the whole reply. From "HTTP/1.0 200 OK" the first space is at 8 and atoi
// reads 200 from 9 on. Anything that does not look like HTTP leaves Status 0 and Body empty.
Reply Get(int port, const std::string& path) {
  Reply reply;
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return reply;
  // The limit holds for each single send or receive, not for the whole exchange.
  timeval timeout{2, 0};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text;
  if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a connection the other side has closed into an error here, where SIGPIPE
    // would end the test program.
    if (send(socket, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t got;
      while ((got = recv(socket, buffer, sizeof buffer, 0)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
      if (got < 0) text.clear();  // timed out: no whole answer
    }
  }
  close(socket);
  const std::size_t space = text.find(' ');
  const std::size_t body = text.find("\r\n\r\n");
  if (text.rfind("HTTP/", 0) != 0 || space == std::string::npos || body == std::string::npos)
    return reply;
  reply.Status = std::atoi(text.c_str() + space + 1);
  reply.Body = text.substr(body + 4);
  return reply;
}

// Parses without exceptions: an empty or broken body gives a discarded value, for which
// is_object() is false. Callers must test that before they use it.
nlohmann::json Json(const Reply& reply) {
  return nlohmann::json::parse(reply.Body, nullptr, false);
}

// Finds direct children only, by reading the parent's pid out of each process's stat file. For "42
// (a b) S 7" the text after the last ')' gives state S and parent 7, so 42 is a child of 7.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: the name may hold spaces, so from the last ')'.
    const std::size_t close = line.rfind(')');
    // Also the way out for a process that ended during the walk: its stat file cannot be read and
    // the line stays empty.
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

// Reads the first number and ignores the rest, as postmaster.pid has more lines after the pid. A
// missing or empty file gives 0.
pid_t PidIn(const std::string& file) {
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}


}  // namespace

// A field of a REST reply, or fallback where it is missing or of another
// type: a member between states may report null for it.
template <typename T>
T Field(const nlohmann::json& object, const char* name, T fallback) {
  // On a value that is not an object find() gives end(), so that case ends in the fallback too.
  const auto found = object.find(name);
  if (found == object.end()) return fallback;
  if constexpr (std::is_same_v<T, std::string>) {
    return found->is_string() ? found->get<std::string>() : fallback;
  } else {
    return found->is_number() ? found->get<T>() : fallback;
  }
}

namespace {

// A new temporary folder for a cluster, stopped and removed at the end.
testing::AssertionResult NewFolder(HaCluster& cluster) {
  cluster = {};
  cluster.Folder = ScratchFiles::MakeFolder("ha", ScratchFiles::SystemTemporary);
  if (cluster.Folder.empty()) return testing::AssertionFailure() << "mkdtemp failed";
  if (!GiveToServerUser(cluster.Folder))
    return testing::AssertionFailure() << "chown of " << cluster.Folder << " failed";
  RunAtExit(StopScript(cluster.Folder));
  std::lock_guard<std::mutex> hold(ClustersLock);
  // Listed before the script runs, so a cluster that fails halfway through its start is stopped at
  // the end as well.
  Started.push_back(cluster.Folder);
  return testing::AssertionSuccess();
}

// Runs the script to make the cluster, then reads what it wrote: the URIs,
// and the members from the members file.
testing::AssertionResult Make(HaCluster& cluster, const std::vector<std::string>& arguments) {
  // Beside the folder and not in it, so removing the folder does not take the log along; hence its
  // own rm.
  const std::string log = cluster.Folder + "-hacluster.log";
  RunAtExit("rm -f '" + log + "'");
  std::vector<std::string> command{"bash", Script};
  command.insert(command.end(), arguments.begin(), arguments.end());
  int status = -1;
  const std::string printed = ProgramOutput(command, log, &status);
  if (status != 0)
    return testing::AssertionFailure() << "tools/hacluster failed (" << status << "):\n"
                                       << FileTail(log);
  std::ifstream file(cluster.Folder + "/members");
  // A missing or broken file gives a discarded value, which adds no members and so fails the count
  // below.
  const nlohmann::json description = nlohmann::json::parse(file, nullptr, false);
  if (description.is_object() && description.contains("members"))
    for (const nlohmann::json& member : description["members"]) {
      const std::string name = Field(member, "name", std::string());
      // The etcd folders are numbered from 1 in the order of the members file: the size is read
      // before the new entry is added, so the third member, added at size 2, gets etcd3.
      cluster.Members.push_back({name, cluster.Folder + "/" + name,
                                 cluster.Folder + "/etcd" + std::to_string(cluster.Members.size() + 1),
                                 Field(member, "postgres", 0), Field(member, "rest", 0)});
    }
  if (cluster.Members.size() != 3)
    return testing::AssertionFailure() << "no three members in " << cluster.Folder << "/members";
  const bool pooler = description.is_object() && Field(description, "pooler", 0) != 0;
  std::ifstream uris(cluster.Folder + "/uris");
  std::getline(uris, cluster.Uri);
  // The second line of the file is the pooler's, read only when the description gives the pooler a
  // port other than 0.
  if (pooler) std::getline(uris, cluster.PoolerUri);
  // The script must print just the URI that clients are to use, the pooler's if there is one, and
  // a line end.
  if (printed != (pooler ? cluster.PoolerUri : cluster.Uri) + "\n")
    return testing::AssertionFailure() << "tools/hacluster printed " << printed;
  return testing::AssertionSuccess();
}

}  // namespace

// Options go before the folder on the script's command line. If the folder cannot be made, the
// script is not run.
testing::AssertionResult StartHaCluster(HaCluster& cluster, bool pooler, bool tls) {
  if (testing::AssertionResult made = NewFolder(cluster); !made) return made;
  std::vector<std::string> arguments;
  if (pooler) arguments.push_back("--pooler");
  if (tls) arguments.push_back("--tls");
  arguments.push_back(cluster.Folder);
  return Make(cluster, arguments);
}

// Gives the script "restore", then "--to" with its value unless it is empty, then the source and
// the new folder, in that order. The restored cluster gets a folder of its own and is read back by
// Make() like a fresh one.
testing::AssertionResult RestoreHaCluster(const std::string& from, HaCluster& cluster,
                                          const std::string& to) {
  if (testing::AssertionResult made = NewFolder(cluster); !made) return made;
  std::vector<std::string> arguments{"restore"};
  if (!to.empty()) arguments.insert(arguments.end(), {"--to", to});
  arguments.insert(arguments.end(), {from, cluster.Folder});
  return Make(cluster, arguments);
}

// Runs any other command of the script. The arguments must not be empty, because a failure is
// reported under the first of them. The output goes to printed even on failure, and the log's tail
// becomes the message of the result, on success too.
testing::AssertionResult RunHaCluster(const std::vector<std::string>& arguments, std::string* printed) {
  char log[] = "/tmp/orvellan-ha-command-XXXXXX";
  const int file = mkstemp(log);
  if (file < 0) return testing::AssertionFailure() << "mkstemp failed";
  // Only the unique name is wanted; the program is given the path, not this handle.
  close(file);
  std::vector<std::string> command{"bash", Script};
  command.insert(command.end(), arguments.begin(), arguments.end());
  int status = -1;
  const std::string output = ProgramOutput(command, log, &status);
  const std::string messages = FileTail(log);
  unlink(log);
  if (printed != nullptr) *printed = output;
  if (status != 0)
    return testing::AssertionFailure() << "tools/hacluster " << arguments.front() << " failed (" << status
                                       << "):\n" << output << messages;
  return testing::AssertionSuccess() << messages;
}

// Resets the struct at the end, so a second call finds an empty folder and does nothing. Taking
// the folder out of Started spares it another stop in StopAtEnd.
void StopHaCluster(HaCluster& cluster) {
  if (cluster.Folder.empty()) return;
  Stop(cluster.Folder);
  std::lock_guard<std::mutex> hold(ClustersLock);
  std::erase(Started, cluster.Folder);
  cluster = {};
}

// Compares whole words, however many spaces lie between them. The row must have at least one word
// more than starts: with starts {"a", "b"} the line "a b c d" matches for last "d" or an empty
// last, but not for "c", and the line "a b" never matches.
bool StatusHasRow(const std::string& status, const std::vector<std::string>& starts,
                  const std::string& last) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    const std::vector<std::string> row{std::istream_iterator<std::string>(words), {}};
    if (row.size() > starts.size() && std::equal(starts.begin(), starts.end(), row.begin()) &&
        (last.empty() || row.back() == last))
      return true;
  }
  return false;
}

// The member's folder as host makes libpq use the Unix socket in it. The timeout bounds
// connecting, which a stopped server would otherwise hold up; it does not bound a query.
std::string MemberUri(const HaMember& member, const std::string& database) {
  return "postgresql:///" + database + "?host=" + member.Folder +
         "&port=" + std::to_string(member.PostgresPort) + "&user=postgres&connect_timeout=2";
}

// Goes by the body alone and ignores the HTTP status. Without a JSON object in the answer the
// state keeps its defaults.
MemberState StateOf(const HaMember& member) {
  MemberState state;
  const nlohmann::json reply = Json(Get(member.RestPort, "/patroni"));
  if (!reply.is_object()) return state;
  state.Role = Field(reply, "role", std::string());
  if (state.Role == "master") state.Role = "primary";  // Patroni's older word
  state.State = Field(reply, "state", std::string());
  state.Timeline = Field(reply, "timeline", 0L);
  return state;
}

// Returns the leader's index in Members, or -1 when the time is up. A running leader is not
// enough: a synchronous standby must be up as well. The member notThis is neither asked nor
// accepted, so after the loss of member 0 a view that still names it as leader only leads to
// another round. The deadline is checked between rounds, so slow answers can carry the wait past
// it.
int WaitForLeader(const HaCluster& cluster, int seconds, int notThis) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    for (std::size_t asked = 0; asked < cluster.Members.size(); ++asked) {
      if (static_cast<int>(asked) == notThis) continue;
      const nlohmann::json view = Json(Get(cluster.Members[asked].RestPort, "/cluster"));
      // No usable answer from this member, so the next one is asked in the same round.
      if (!view.is_object() || !view.contains("members")) continue;
      std::string leader;
      bool synchronous = false;
      for (const nlohmann::json& member : view["members"]) {
        const std::string role = Field(member, "role", std::string());
        const std::string state = Field(member, "state", std::string());
        if (role == "leader" && state == "running") leader = Field(member, "name", std::string());
        if (role == "sync_standby" && (state == "running" || state == "streaming"))
          synchronous = true;
      }
      for (std::size_t n = 0; n < cluster.Members.size(); ++n)
        if (synchronous && cluster.Members[n].Name == leader && static_cast<int>(n) != notThis)
          return static_cast<int>(n);
      break;  // one member's view is the cluster's: ask again later
    }
    std::this_thread::sleep_for(200ms);
  }
  return -1;
}

// Asks the cheap REST questions first; the SQL runs only once Patroni reports a running replica on
// the leader's timeline. Then the server itself must be in recovery, the leader must stream to it
// under its member name, and the row counts must agree. Only counts are compared, not contents,
// and the table names go into the SQL as they are given.
testing::AssertionResult WaitForRejoin(const HaMember& old, const HaMember& leader,
                                       const std::vector<std::string>& tables, int seconds,
                                       const std::string& database) {
  const std::string oldUri = MemberUri(old, database);
  const std::string leaderUri = MemberUri(leader, database);
  const std::string streaming =
      "SELECT state FROM pg_stat_replication WHERE application_name = '" + old.Name + "'";
  auto same = [&] {
    for (const std::string& table : tables) {
      const std::string count = "SELECT count(*) FROM " + table;
      const std::optional<std::string> there = QueryValue(oldUri, count);
      // The test for a value comes first because two empty optionals compare equal: two failed
      // queries would otherwise pass for equal counts.
      if (!there || there != QueryValue(leaderUri, count)) return false;
    }
    return true;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const MemberState state = StateOf(old);
    if (state.Role == "replica" && state.State == "running" &&
        state.Timeline == StateOf(leader).Timeline &&
        QueryValue(oldUri, "SELECT pg_is_in_recovery()") == "t" &&
        QueryValue(leaderUri, streaming) == "streaming" && same())
      return testing::AssertionSuccess();
    // Checked after the state, so even with 0 seconds the member is looked at once.
    if (std::chrono::steady_clock::now() >= end)
      return testing::AssertionFailure() << old.Name << " did not rejoin as a replica of " << leader.Name
                                         << ": its role " << state.Role << ", state " << state.State
                                         << ", timeline " << state.Timeline;
    std::this_thread::sleep_for(200ms);
  }
}

pid_t PostmasterOf(const HaMember& member) { return PidIn(member.Folder + "/data/postmaster.pid"); }

// Opens a connection for each call. Empty means no connection, a failed statement or a query
// without rows; a command without a result set gives "". An SQL NULL reads as "" too, since
// PQgetvalue returns an empty string for it.
std::optional<std::string> QueryValue(const std::string& uri, const std::string& sql) {
  PGconn* connection = PQconnectdb(uri.c_str());
  std::optional<std::string> value;
  if (PQstatus(connection) == CONNECTION_OK) {
    PGresult* result = PQexec(connection, sql.c_str());
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0)
      value = PQgetvalue(result, 0, 0);
    else if (PQresultStatus(result) == PGRES_COMMAND_OK)
      value = "";
    PQclear(result);
  }
  // libpq wants this for a failed connection as well, to free the object.
  PQfinish(connection);
  return value;
}

// Collects etcd, Patroni, the postmaster and the direct children of the last two, which together
// stand for one machine.
std::vector<pid_t> MachineOf(const HaMember& member) {
  const pid_t patroni = PidIn(member.Folder + "/patroni.pid");
  std::vector<pid_t> processes{PidIn(member.EtcdFolder + "/etcd.pid"), patroni,
                               PostmasterOf(member)};
  // A parent of 0 is left out because pid 1 has 0 as its parent in /proc and would be taken for a
  // child.
  for (pid_t parent : {patroni, PostmasterOf(member)})
    if (parent > 0)
      for (pid_t child : ChildrenOf(parent)) processes.push_back(child);
  // A pid of 0 or below means a group or every process to kill(), so none may get into the list.
  std::erase_if(processes, [](pid_t pid) { return pid <= 0; });
  // A postmaster that is also Patroni's child comes up twice; unique() drops only neighbours, so
  // the list is sorted first.
  std::sort(processes.begin(), processes.end());
  processes.erase(std::unique(processes.begin(), processes.end()), processes.end());
  return processes;
}

// Lets the processes go on even when a failed assertion leaves the test early.
StoppedMachine::~StoppedMachine() { Wake(*this); }

void Wake(StoppedMachine& machine) {
  for (const pid_t pid : machine.Processes) kill(pid, SIGCONT);
  // Emptied so that a later call, such as the destructor's after an explicit Wake(), signals no
  // pid that may belong to another process by then.
  machine.Processes.clear();
}

// Killing hits the postmaster alone and leaves stopped as it was. The other fault freezes the
// whole machine: stopped processes keep their sockets open but answer nothing, so the others meet
// silence and not a closed connection. The caller must keep stopped alive for as long as the fault
// is to last.
testing::AssertionResult TakeAway(const HaMember& primary, PrimaryFault fault,
                                  StoppedMachine& stopped) {
  if (fault == PrimaryFault::PostmasterKilled) {
    const pid_t postmaster = PostmasterOf(primary);
    if (kill(postmaster, SIGKILL) != 0)
      return testing::AssertionFailure() << "cannot kill " << primary.Name << "'s postmaster "
                                         << postmaster << ": " << std::strerror(errno);
    return testing::AssertionSuccess();
  }
  // Stored before the first signal, so the destructor has the full list whatever follows.
  stopped.Processes = MachineOf(primary);
  for (const pid_t pid : stopped.Processes) kill(pid, SIGSTOP);
  return testing::AssertionSuccess();
}

// The postmaster comes last, after its children. Without a pid file the list is empty.
std::vector<pid_t> ServerOf(const HaMember& member) {
  const pid_t postmaster = PostmasterOf(member);
  if (postmaster <= 0) return {};
  std::vector<pid_t> processes = ChildrenOf(postmaster);
  processes.push_back(postmaster);
  return processes;
}

std::vector<pid_t> WalSendersOf(const HaMember& member) {
  std::vector<pid_t> senders;
  const pid_t postmaster = PostmasterOf(member);
  if (postmaster <= 0) return senders;
  for (pid_t child : ChildrenOf(postmaster)) {
    // The process title: "postgres: NAME: walsender USER ADDRESS streaming ..."
    std::ifstream command("/proc/" + std::to_string(child) + "/cmdline");
    std::string title;
    // Arguments in cmdline end with a zero byte, so this reads the first, where PostgreSQL puts
    // its title. A child that has ended meanwhile gives an empty title and is passed over.
    std::getline(command, title, '\0');
    if (title.find(" walsender ") != std::string::npos) senders.push_back(child);
  }
  return senders;
}

}  // namespace TestServer
