// The desk on a base held by a real database server: the same screens as on
// a file for the same keys, several desks at once, and a server that stops
// and comes back under a running desk.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "DeskDialogues.h"
#include "Harness.h"
#include "ScratchFiles.h"
#include "Screens.h"
#include "CutProxy.h"
#include "TestServer.h"
#include "storage/server/ServerBase.h"
#include <fstream>

namespace E2e {
namespace {

const Storage::PlaneRecord Berlin =
    Plane(101, "Berlin", 1850, Clock(2, 30), Clock(23, 45), Clock(2, 15), 250, 120);
const Storage::PlaneRecord Lisbon =
    Plane(512, "Lisbon", 2750, Clock(3, 0), Clock(7, 45), Clock(10, 45), 310, 1);

// Bytes after the destination text and a length byte above 20: both homes
// must show and keep them alike.
std::string Fixture() {
  std::string bytes = BaseBytes({Berlin, Lisbon});
  for (std::size_t i = 3 + 6; i < 23; ++i) bytes[i] = static_cast<char>(0xa0 + i);
  bytes[35 + 2] = static_cast<char>(0x30);
  for (int i = 0; i < 20; ++i)
    bytes += BaseBytes({Plane(static_cast<std::uint16_t>(200 + i), "Paris", 500, Clock(1, 10),
                              Clock(8, 0), Clock(9, 10), 100, 50)});
  return bytes;
}

// A server base holding the records and log given.
std::string ServerBase(const std::string& records, const std::string& log = {}) {
  const std::string uri = TestServer::NewBase();
  TestServer::LoadBase(uri, records, log);
  return uri;
}

void Dump(const std::string& uri, std::string& records, std::string& log) {
  TestServer::ReadBase(uri, records, log);
}

StartOptions OnServer(const std::string& uri) {
  StartOptions options;
  options.Arguments = {"--base", uri};
  return options;
}

// Keys typed, then the text waited for and the screen left to settle.
struct Step {
  std::string Keys;
  std::string Until;
};

struct Seen {
  std::vector<std::string> Rows;
  CursorPosition Cursor;
};

const std::vector<Step> Script = {
    {"", "0. Exit"},
    {"1", "Press any key"},          // first page of the listing
    {" ", "Press any key"},          // second page
    {" ", "0. Exit"},
    {"3", "Enter plane number:"},
    {"512\r", "Press any key"},      // details
    {" ", "0. Exit"},
    {"3", "Enter plane number:"},
    {"999\r", "Press any key"},      // no such plane
    {" ", "0. Exit"},
    {"4", "Enter plane number:"},
    {"512\r", "Name:"},
    {"Ann Smith\r", "Passport number:"},
    {"X0001234\r", "Seat:"},
    {"14C\r", "Press any key"},      // booked: the last seat
    {" ", "0. Exit"},
    {"4", "Enter plane number:"},
    {"512\r", "Press any key"},      // now full
    {" ", "0. Exit"},
    {"2", "Number:"},
    {"777\r", "Destination:"},
    {"Oslo\r", "Distance"},
    {"400\r", "Time"},
    {"1:05\r", "Departure"},
    {"23:30\r", "Price"},
    {"99\r", "Seat:"},
    {"3\r", "Continue"},
    {"n", "Press any key"},
    {" ", "0. Exit"},
    {"1", "Press any key"},
    {" ", "Press any key"},          // the added plane on the second page
    {" ", "0. Exit"},
};

Seen Look(const Session& session) {
  Seen seen;
  for (int row = 1; row <= ScreenRows; ++row) seen.Rows.push_back(Row(session, row));
  seen.Cursor = Cursor(session);
  return seen;
}

// After the keys: the screen has changed, holds the text and has settled.
testing::AssertionResult Settled(Session& session, const std::string& before,
                                 const std::string& until) {
  const auto end = std::chrono::steady_clock::now() + DefaultTimeout;
  while (std::chrono::steady_clock::now() < end) {
    // Waiting a little reads what the program wrote meanwhile.
    (void)ScreenStays(session, milliseconds(50));
    if (ScreenText(session) != before && ScreenContains(session, until) && ScreenStays(session))
      return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "no settled screen with \"" << until << "\":\n"
                                     << ScreenText(session);
}

// The script on a file, then on the server base as user (its owner when
// empty): the same screens at every step, the same bytes in the end.
void SameScreensOnFileAndServer(const std::string& uri, const std::string& user) {
  const std::string fixture = Fixture();
  std::vector<Seen> onFile;
  Session file;
  WriteFile(PathIn(file, "vorla.dat"), fixture);
  ASSERT_TRUE(Start(file));
  for (const Step& step : Script) {
    const std::string before = ScreenText(file);
    Type(file, step.Keys);
    ASSERT_TRUE(Settled(file, before, step.Until)) << "step " << onFile.size();
    onFile.push_back(Look(file));
  }

  Session server;
  ASSERT_TRUE(Start(server, OnServer(user.empty() ? uri : TestServer::AsUser(uri, user))));
  for (std::size_t i = 0; i < Script.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i) + ": " + Script[i].Keys);
    Type(server, Script[i].Keys);
    ASSERT_TRUE(WaitForScreen(server, onFile[i].Rows, onFile[i].Cursor));
  }
  Type(file, "0");
  Type(server, "0");
  EXPECT_EQ(WaitForExit(file), Exited(0));
  EXPECT_EQ(WaitForExit(server), Exited(0));

  std::string records, log;
  Dump(uri, records, log);
  EXPECT_EQ(records, ReadFile(PathIn(file, "vorla.dat")));
  EXPECT_EQ(log, ReadFile(PathIn(file, "vorla.txt")));
  // The server's desk leaves no file behind.
  EXPECT_TRUE(std::filesystem::is_empty(server.Folder));
}

TEST(ServerHome, TheSameKeysGiveTheSameScreensAndTheSameBytes) {
  SameScreensOnFileAndServer(ServerBase(Fixture()), "");
}

#ifdef ORVELLAN_BASE_BINARY
// A clerk's role, made one by orvellan-base grant, may write no table
// itself, and the desk does everything all the same.
TEST(ServerHome, AClerksRoleRunsTheWholeDesk) {
  const std::string uri = ServerBase(Fixture());
  TestServer::Query(uri, "DO $$ BEGIN CREATE ROLE orvellan_desk_clerk LOGIN;"
                         " EXCEPTION WHEN duplicate_object THEN NULL; END $$");
  Session tool;
  StartOptions grant;
  grant.Program = ORVELLAN_BASE_BINARY;
  grant.Arguments = {"grant", "orvellan_desk_clerk", uri};
  ASSERT_TRUE(Start(tool, grant));
  ASSERT_EQ(WaitForExit(tool), Exited(0));
  PGconn* clerk = PQconnectdb(TestServer::AsUser(uri, "orvellan_desk_clerk").c_str());
  PGresult* refused = PQexec(clerk, "UPDATE orvellan_plane SET record = set_byte(record, 33, 231)");
  const char* state = PQresultErrorField(refused, PG_DIAG_SQLSTATE);
  EXPECT_EQ(std::string(state == nullptr ? "" : state), "42501");
  PQclear(refused);
  PQfinish(clerk);
  SameScreensOnFileAndServer(uri, "orvellan_desk_clerk");
}
#endif

// The option wins over the variable; the variable alone names the base.
TEST(ServerHome, TheOptionWinsOverTheVariable) {
  const std::string uri = ServerBase(BaseBytes({Berlin}));
  Session byVariable;
  StartOptions variable;
  variable.Environment = {"ORVELLAN_BASE=" + uri};
  ASSERT_TRUE(Start(byVariable, variable));
  ASSERT_TRUE(WaitForText(byVariable, "0. Exit"));
  Type(byVariable, "1");
  EXPECT_TRUE(WaitForText(byVariable, "Berlin"));

  Session byOption;
  WriteFile(PathIn(byOption, "mine.dat"), BaseBytes({Lisbon}));
  StartOptions option = variable;
  option.Arguments = {"--base", PathIn(byOption, "mine.dat")};
  ASSERT_TRUE(Start(byOption, option));
  ASSERT_TRUE(WaitForText(byOption, "0. Exit"));
  Type(byOption, "1");
  EXPECT_TRUE(WaitForText(byOption, "Lisbon"));
}

// A --base without a value, or with an empty one, is refused before the desk
// takes the terminal, never taken as the default base.
TEST(ServerHome, ABaseOptionWithoutAValueIsRefused) {
  const std::vector<std::vector<std::string>> cases = {{"--base"}, {"--base="}, {"--base", ""}};
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(arguments.size() == 1 ? arguments[0] : "--base \"\"");
    Session desk;
    WriteFile(PathIn(desk, "vorla.dat"), BaseBytes({Lisbon}));
    StartOptions options;
    options.Arguments = arguments;
    ASSERT_TRUE(Start(desk, options));
    EXPECT_EQ(WaitForExit(desk), Exited(2));
  }
}

// A base file named elsewhere has its passenger log beside it.
TEST(ServerHome, ABaseFileElsewhereLogsBesideIt) {
  Session desk;
  std::filesystem::create_directory(PathIn(desk, "sub"));
  WriteFile(PathIn(desk, "sub/x.dat"), BaseBytes({Lisbon}));
  StartOptions options;
  options.Arguments = {"--base=sub/x.dat"};
  ASSERT_TRUE(Start(desk, options));
  ASSERT_TRUE(WaitForText(desk, "0. Exit"));
  Type(desk, "4");
  ASSERT_TRUE(WaitForText(desk, "Enter plane number:"));
  Type(desk, "512\r");
  for (const CursorPosition field : {CursorPosition{7, 3}, CursorPosition{18, 4}, CursorPosition{7, 5}}) {
    ASSERT_TRUE(WaitForCursor(desk, field));
    Type(desk, "A\r");
  }
  ASSERT_TRUE(WaitForText(desk, PauseText));
  EXPECT_TRUE(ReadFile(PathIn(desk, "sub/vorla.txt")).starts_with("Name: A\r\n"));
  EXPECT_FALSE(std::filesystem::exists(PathIn(desk, "vorla.txt")));
  EXPECT_EQ(ReadFile(PathIn(desk, "sub/x.dat")),
            BaseBytes({Plane(512, "Lisbon", 2750, Clock(3, 0), Clock(7, 45), Clock(10, 45), 310, 0)}));
}

// A server that cannot be reached stops the desk at once, as it did before
// desks waited for one, unless the test gives the wait in seconds.
void StartDesk(Session& session, const std::string& uri, const std::string& waitSeconds = "0") {
  StartOptions options = OnServer(uri);
  options.Environment = {std::string(Storage::Server::ServerWaitVariable) + "=" + waitSeconds};
  ASSERT_TRUE(Start(session, options));
  ASSERT_TRUE(WaitForScreen(session, MenuScreen(), {1, 10}));
}

// Both desks up to the seat prompt of plane 512.
void UpToSeat(Session& session, const std::string& name) {
  ASSERT_TRUE(Dialogues::UpToSeat(session, {"512", name, "P", ""}));
}

TEST(ServerHomeDesks, TheLastSeatIsSoldOnce) {
  const std::string uri = ServerBase(BaseBytes({Berlin, Lisbon}));
  Session first, second;
  StartDesk(first, uri);
  StartDesk(second, uri);
  UpToSeat(first, "Ann");
  UpToSeat(second, "Bob");
  Type(first, "1A\r");
  ASSERT_TRUE(WaitForText(first, PauseText));
  Type(second, "1B\r");
  ASSERT_TRUE(WaitForText(second, "Sorry, all tickets for the plane are booked"));
  ASSERT_TRUE(WaitForText(second, PauseText));
  EXPECT_FALSE(ScreenContains(first, "Sorry"));

  std::string records, log;
  Dump(uri, records, log);
  EXPECT_EQ(records, BaseBytes({Berlin, Plane(512, "Lisbon", 2750, Clock(3, 0), Clock(7, 45),
                                               Clock(10, 45), 310, 0)}));
  EXPECT_EQ(log.substr(0, 11), "Name: Ann\r\n");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 7);
}

// A message the server raises (here a trigger on the log's table) reaches
// standard error with its control bytes shown, not acted on: it cannot
// clear the clerk's screen or paint a notice of its own.
TEST(ServerHomeDesks, AServersMessageCannotDriveTheTerminal) {
  const std::string uri = ServerBase(BaseBytes({Berlin, Lisbon}));
  TestServer::Query(uri,
                    "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                    " RAISE EXCEPTION E'\\x1b[2J\\x1b[HALL BOOKINGS DELETED\\x1b]0;pwn\\x07'; END $$");
  TestServer::Query(uri, "CREATE TRIGGER refuse BEFORE INSERT ON orvellan_booking"
                         " FOR EACH ROW EXECUTE FUNCTION refuse()");
  Session desk;
  StartDesk(desk, uri);
  UpToSeat(desk, "Ann");
  Type(desk, "1A\r");
  EXPECT_TRUE(WaitForText(desk, "Runtime error 101 at"));
  EXPECT_TRUE(WaitForText(desk, "\\x1b[2J\\x1b[HALL BOOKINGS DELETED\\x1b]0;pwn\\x07"));
  EXPECT_EQ(WaitForExit(desk), Exited(101));
}

// The line between the desk and its server breaks while the server works on
// the booking of the last seat (its row held by another session): the desk
// connects again, waits for that attempt to end, finds it booked, and says
// so; the seat is sold once.
TEST(ServerHomeDesks, ABookingCutOffOnTheWayIsToldTruly) {
  const std::string uri = ServerBase(BaseBytes({Berlin, Lisbon}));
  const std::size_t name = uri.find(":///") + 4;
  TestServer::CutProxy proxy(TestServer::SharedCluster());
  Session desk;
  StartDesk(desk, proxy.Uri(uri.substr(name, uri.find('?') - name)));
  UpToSeat(desk, "Ann");
  PGconn* holder = PQconnectdb(uri.c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  PQclear(PQexec(holder, "BEGIN"));
  PQclear(PQexec(holder, "SELECT 1 FROM orvellan_plane WHERE position = 1 FOR UPDATE"));
  Type(desk, "1A\r");
  auto count = [&](const std::string& sql) { return TestServer::Query(uri, sql); };
  const auto end = std::chrono::steady_clock::now() + DefaultTimeout;
  while (count("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'") == "0" &&
         std::chrono::steady_clock::now() < end)
    ScreenStays(desk, milliseconds(20));
  proxy.CutClients();
  const std::string trying =
      "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_try_advisory_xact_lock%'";
  while (count(trying) == "0" && std::chrono::steady_clock::now() < end)
    ScreenStays(desk, milliseconds(20));
  PQclear(PQexec(holder, "COMMIT"));
  PQfinish(holder);
  ASSERT_TRUE(WaitForText(desk, PauseText));
  EXPECT_FALSE(ScreenContains(desk, "Sorry"));
  EXPECT_FALSE(ScreenContains(desk, "Runtime error"));
  EXPECT_EQ(count("SELECT count(*) FROM orvellan_booking"), "1");
  EXPECT_EQ(count("SELECT get_byte(record, 33) FROM orvellan_plane WHERE position = 1"), "0");
}

// A clerk's own transaction takes the last seat through the function and
// is left open: the desk booking the plane says on its bottom row that it
// waits, and books once the server has ended the clerk's session.
TEST(ServerHomeDesks, ADeskWaitingForAClerksOpenTransactionSaysSoAndBooks) {
  const std::string uri = ServerBase(BaseBytes({Berlin, Lisbon}));
  Session desk;
  StartDesk(desk, uri);
  UpToSeat(desk, "Ann");
  PGconn* holder = PQconnectdb(uri.c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  PQclear(PQexec(holder, "BEGIN"));
  const std::string entry = TestServer::DeskEntry(Storage::EncodeRecord(Lisbon), "Held");
  const char* values[] = {entry.data()};
  const int lengths[] = {static_cast<int>(entry.size())};
  const int formats[] = {1};
  PGresult* held = PQexecParams(holder, "SELECT orvellan_book(1, $1, NULL, NULL)", 1, nullptr, values,
                                lengths, formats, 0);
  EXPECT_STREQ(PQgetvalue(held, 0, 0), "t") << PQresultErrorMessage(held);
  PQclear(held);
  Type(desk, "1A\r");
  ASSERT_TRUE(WaitForText(desk, "waiting for another desk or the base's server, 1 s"));
  EXPECT_TRUE(Row(desk, 25).starts_with("waiting for another desk"));
  ASSERT_TRUE(WaitForText(desk, PauseText));
  EXPECT_FALSE(ScreenContains(desk, "Sorry"));
  EXPECT_FALSE(ScreenContains(desk, "waiting for"));
  PQfinish(holder);
  std::string records, log;
  Dump(uri, records, log);
  EXPECT_EQ(log.substr(0, 11), "Name: Ann\r\n");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 7);
}

TEST(ServerHomeDesks, TwoSeatsAreBothSoldInCommitOrder) {
  const std::string uri = ServerBase(BaseBytes(
      {Plane(512, "Lisbon", 2750, Clock(3, 0), Clock(7, 45), Clock(10, 45), 310, 2)}));
  Session first, second;
  StartDesk(first, uri);
  StartDesk(second, uri);
  UpToSeat(first, "Ann");
  UpToSeat(second, "Bob");
  Type(second, "2\r");
  ASSERT_TRUE(WaitForText(second, PauseText));
  Type(first, "1\r");
  ASSERT_TRUE(WaitForText(first, PauseText));
  std::string records, log;
  Dump(uri, records, log);
  EXPECT_EQ(Storage::DecodeRecord([&] {
              Storage::RecordBytes bytes{};
              std::copy(records.begin(), records.begin() + 35, bytes.begin());
              return bytes;
            }()).Seat,
            0);
  EXPECT_EQ(log.substr(0, 11), "Name: Bob\r\n");
  EXPECT_NE(log.find("Name: Ann\r\n"), std::string::npos);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 14);
}

// The seven fields, each typed once the cursor waits in it (column 18 from
// row 3 on), then the answer to "Continue".
void AddPlane(Session& session, const std::string& number, bool more) {
  int row = 3;
  for (const std::string& field : {number, std::string("Oslo"), std::string("400"),
                                   std::string("1:05"), std::string("23:30"), std::string("99"),
                                   std::string("3")}) {
    ASSERT_TRUE(WaitForCursor(session, {18, row++}));
    Type(session, field + "\r");
  }
  ASSERT_TRUE(WaitForText(session, "Continue"));
  Type(session, more ? "y" : "n");
  if (!more) {
    ASSERT_TRUE(WaitForText(session, PauseText));
  }
}

TEST(ServerHomeDesks, PlanesAddedAtOnceAreAllKeptInTheOrderWritten) {
  const std::string uri = ServerBase(BaseBytes({Berlin}));
  Session first, second;
  StartDesk(first, uri);
  StartDesk(second, uri);
  Type(first, "2");
  Type(second, "2");
  AddPlane(first, "1", true);
  AddPlane(second, "2", true);
  AddPlane(first, "3", false);
  AddPlane(second, "4", false);
  std::string records, log;
  Dump(uri, records, log);
  ASSERT_EQ(records.size(), 5 * Storage::RecordSize);
  std::vector<int> numbers;
  for (std::size_t at = 0; at < records.size(); at += Storage::RecordSize)
    numbers.push_back(static_cast<unsigned char>(records[at]) |
                      static_cast<unsigned char>(records[at + 1]) << 8);
  EXPECT_EQ(numbers, (std::vector<int>{101, 1, 2, 3, 4}));
}

std::string Code(int code) {
  char text[8];
  std::snprintf(text, sizeof text, "%03d", code);
  return text;
}

// A cluster of the test's own, since the test stops it, holding Berlin; and
// a desk on it that has listed the base once, so it is connected.
void DeskOnOwnCluster(TestServer::Cluster& cluster, Session& desk) {
  ASSERT_TRUE(TestServer::CreateCluster(cluster));
  TestServer::Query(TestServer::UriOf(cluster), "CREATE DATABASE desk");
  const std::string uri = TestServer::UriOf(cluster, "desk");
  TestServer::CreateTables(uri);
  TestServer::LoadBase(uri, BaseBytes({Berlin}), "");
  StartDesk(desk, uri);
  Type(desk, "1");
  ASSERT_TRUE(WaitForText(desk, "Berlin"));
  Type(desk, " ");
  ASSERT_TRUE(WaitForText(desk, "0. Exit"));
}

TEST(ServerHomeOutage, ARestartedServerIsUsedAgainAndAStoppedOneStopsTheDesk) {
  TestServer::Cluster cluster;
  Session desk;
  ASSERT_NO_FATAL_FAILURE(DeskOnOwnCluster(cluster, desk));

  ASSERT_TRUE(TestServer::StopCluster(cluster, "immediate"));
  ASSERT_TRUE(TestServer::StartCluster(cluster));
  Type(desk, "3");
  ASSERT_TRUE(WaitForText(desk, "Enter plane number:"));
  Type(desk, "101\r");
  ASSERT_TRUE(WaitForText(desk, "Destination: Berlin"));
  Type(desk, " ");
  ASSERT_TRUE(WaitForText(desk, "0. Exit"));

  ASSERT_TRUE(TestServer::StopCluster(cluster));
  Type(desk, "1");
  EXPECT_TRUE(WaitForText(desk, "Runtime error " + Code(152) + " at"));
  // The line names the base, then gives the server's reason.
  EXPECT_TRUE(WaitForText(desk, "orvellan: postgresql:///desk?host="));
  EXPECT_TRUE(WaitForText(desk, ": connection to server"));
  EXPECT_EQ(WaitForExit(desk), Exited(152));
  EXPECT_TRUE(TerminalModeRestored(desk));
  TestServer::RemoveCluster(cluster);
}

// A server that does not answer (here: a table locked by another session)
// holds the desk in its statement; SIGTERM still ends it at once.
TEST(ServerHomeOutage, SigtermEndsADeskWaitingForTheServer) {
  const std::string uri = ServerBase(BaseBytes({Berlin}));
  struct Holder {
    PGconn* Connection;
    ~Holder() { PQfinish(Connection); }
  } hold{PQconnectdb(uri.c_str())};
  PGconn* holder = hold.Connection;
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
  for (const char* sql : {"BEGIN", "LOCK TABLE orvellan_plane IN ACCESS EXCLUSIVE MODE"}) {
    PGresult* result = PQexec(holder, sql);
    ASSERT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQresultErrorMessage(result);
    PQclear(result);
  }
  Session desk;
  StartDesk(desk, uri);
  Type(desk, "3");
  ASSERT_TRUE(WaitForText(desk, "Enter plane number:"));
  Type(desk, "101\r");
  ASSERT_TRUE(WaitForCursor(desk, {1, 12}));
  ASSERT_TRUE(ScreenStays(desk));  // waiting for the lock
  SendSignal(desk, SIGTERM);
  EXPECT_EQ(WaitForExit(desk), Exited(255));
  EXPECT_TRUE(TerminalModeRestored(desk));
}

// A socket where the server's would be that takes connections and never
// answers them: a server hung before it says a word.
struct SilentServer {
  int Listener = -1;
  int Accepted = -1;
  explicit SilentServer(const std::string& folder) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/.s.PGSQL.5432";
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    Listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(Listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << path;
    EXPECT_EQ(listen(Listener, 4), 0);
  }
  ~SilentServer() {
    if (Accepted >= 0) close(Accepted);
    close(Listener);
  }
  // The desk has connected, within the time.
  bool Connected() {
    pollfd wait{Listener, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(DefaultTimeout.count())) != 1) return false;
    Accepted = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    return Accepted >= 0;
  }
};

// The break, SIGTERM or a hang-up while the desk connects, or connects
// again, to a server that does not answer ends it at once, as the break
// does.
TEST(ServerHomeOutage, ASignalEndsADeskConnectingToAServerThatDoesNotAnswer) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const ScratchFiles::Folder scratch("silent", ScratchFiles::SystemTemporary);
    ASSERT_FALSE(scratch.Path.empty());
    const std::string folder = scratch.Path.string();
    {
      SilentServer server(folder);
      Session desk;
      StartDesk(desk, "postgresql:///desk?host=" + folder);
      Type(desk, "1");
      ASSERT_TRUE(server.Connected());
      ASSERT_TRUE(ScreenStays(desk, milliseconds(200)));
      SendSignal(desk, signal);
      EXPECT_EQ(WaitForExit(desk), Exited(255));
      EXPECT_TRUE(TerminalModeRestored(desk));
    }
  }

  TestServer::Cluster cluster;
  Session desk;
  ASSERT_NO_FATAL_FAILURE(DeskOnOwnCluster(cluster, desk));
  ASSERT_TRUE(TestServer::StopCluster(cluster));
  SilentServer server(cluster.Folder);
  Type(desk, "3");
  ASSERT_TRUE(WaitForText(desk, "Enter plane number:"));
  Type(desk, "101\r");
  ASSERT_TRUE(server.Connected());
  SendSignal(desk, SIGTERM);
  EXPECT_EQ(WaitForExit(desk), Exited(255));
  EXPECT_TRUE(TerminalModeRestored(desk));
  TestServer::RemoveCluster(cluster);
}

// Every process of a cluster stopped, as a frozen host leaves them: the
// postmaster (the first line of its pid file) and its children.
std::vector<pid_t> ServerProcesses(const TestServer::Cluster& cluster) {
  std::ifstream pidFile(cluster.Data + "/postmaster.pid");
  pid_t postmaster = 0;
  pidFile >> postmaster;
  std::vector<pid_t> processes = {postmaster};
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("PPid:") && std::stoi(line.substr(5)) == postmaster)
        processes.push_back(std::stoi(entry.path().filename().string()));
  }
  return processes;
}

// With every process of the server stopped, the break, SIGTERM or a hang-up
// ends a desk inside a statement within a second: nothing waits for the
// frozen server on the way out.
TEST(ServerHomeOutage, AFrozenServerNeverHoldsTheDesksEnd) {
  TestServer::Cluster cluster;
  for (const int signal : {SIGTERM, SIGHUP, 0}) {
    SCOPED_TRACE(signal);
    Session desk;
    if (signal == SIGTERM) {
      ASSERT_NO_FATAL_FAILURE(DeskOnOwnCluster(cluster, desk));
    } else {
      StartDesk(desk, TestServer::UriOf(cluster, "desk"));
      Type(desk, "1");
      ASSERT_TRUE(WaitForText(desk, "Berlin"));
      Type(desk, " ");
      ASSERT_TRUE(WaitForText(desk, "0. Exit"));
    }
    // Thawed however the case ends, or the cluster could not be removed.
    struct Frozen {
      std::vector<pid_t> Processes;
      ~Frozen() {
        for (const pid_t process : Processes) kill(process, SIGCONT);
      }
    } frozen{ServerProcesses(cluster)};
    for (const pid_t process : frozen.Processes) ASSERT_EQ(kill(process, SIGSTOP), 0);
    Type(desk, "3");
    ASSERT_TRUE(WaitForText(desk, "Enter plane number:"));
    Type(desk, "101\r");
    ASSERT_TRUE(WaitForCursor(desk, {1, 12}));
    ASSERT_TRUE(ScreenStays(desk, milliseconds(300)));  // in the statement
    const auto start = std::chrono::steady_clock::now();
    if (signal == 0)
      Type(desk, "\x1c");  // the break key
    else
      SendSignal(desk, signal);
    EXPECT_EQ(WaitForExit(desk), Exited(255));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(TerminalModeRestored(desk));
  }
  TestServer::RemoveCluster(cluster);
}

// A primary with a base of one plane and its synchronous standby, and the
// desk's URI naming both, the one that takes writes first.
void StartTwoSites(TestServer::Cluster& primary, TestServer::Cluster& standby, std::string& uri) {
  ASSERT_TRUE(TestServer::CreateCluster(primary, "wal_level = replica\nmax_wal_senders = 4\n"));
  TestServer::Query(TestServer::UriOf(primary), "CREATE DATABASE desk");
  ASSERT_TRUE(TestServer::CreateStandby(standby, primary, "standby"));
  TestServer::Query(TestServer::UriOf(primary),
                    "ALTER SYSTEM SET synchronous_standby_names = 'standby'");
  TestServer::Query(TestServer::UriOf(primary), "SELECT pg_reload_conf()");
  TestServer::CreateTables(TestServer::UriOf(primary, "desk"));
  TestServer::LoadBase(TestServer::UriOf(primary, "desk"), BaseBytes({Berlin}), "");
  uri = "postgresql:///desk?host=" + primary.Folder + "," + standby.Folder +
        "&port=5432,5432&user=orvellan&target_session_attrs=read-write";
}

// Two sites: the desk on a two-host URI; the primary stops hard between two
// bookings and its synchronous standby is promoted. The desk goes on with
// the new primary, and both bookings are there.
TEST(ServerHomeOutage, AfterAFailoverTheDeskBooksOnThePromotedStandby) {
  TestServer::Cluster primary, standby;
  std::string uri;
  ASSERT_NO_FATAL_FAILURE(StartTwoSites(primary, standby, uri));
  Session desk;
  StartDesk(desk, uri);
  auto book = [&](const std::string& name) {
    Type(desk, "4");
    ASSERT_TRUE(WaitForText(desk, "Enter plane number:"));
    Type(desk, "101\r");
    for (const std::string& field : {name, std::string("P1"), std::string("9C")}) {
      ASSERT_TRUE(WaitForText(desk, field == name ? "Name:" : field == "P1" ? "Passport" : "Seat:"));
      ASSERT_TRUE(ScreenStays(desk, milliseconds(100)));
      Type(desk, field + "\r");
    }
    ASSERT_TRUE(WaitForText(desk, PauseText));
    Type(desk, " ");
    ASSERT_TRUE(WaitForText(desk, "0. Exit"));
  };
  book("Ann");
  ASSERT_TRUE(TestServer::StopCluster(primary, "immediate"));
  ASSERT_EQ(TestServer::RunServerProgram(standby, {"pg_ctl", "-D", standby.Data, "-w", "promote"}), 0);
  book("Bob");
  EXPECT_FALSE(ScreenContains(desk, "Runtime error"));

  const std::string promoted = TestServer::UriOf(standby, "desk");
  EXPECT_EQ(TestServer::Query(promoted, "SELECT string_agg(convert_from(substring(entry FROM 7 FOR 3), "
                                        "'SQL_ASCII'), ',' ORDER BY id) FROM orvellan_booking"),
            "Ann,Bob");
  EXPECT_EQ(TestServer::Query(promoted, "SELECT get_byte(record, 33) FROM orvellan_plane"), "118");
  Type(desk, "0");
  EXPECT_EQ(WaitForExit(desk), Exited(0));
  TestServer::RemoveCluster(standby);
  TestServer::RemoveCluster(primary);
}

// The primary stops hard just before the last field of a booking is typed,
// and its synchronous standby is promoted four seconds later: the desk
// waits, saying so on its bottom row, and the booking goes through on the
// new primary, once, with no stop.
TEST(ServerHomeOutage, ADeskRidesThroughAFailover) {
  TestServer::Cluster primary, standby;
  std::string uri;
  ASSERT_NO_FATAL_FAILURE(StartTwoSites(primary, standby, uri));
  Session desk;
  StartDesk(desk, uri, "30");
  ASSERT_TRUE(Dialogues::UpToSeat(desk, {"101", "Ann", "P1", "9C"}));
  ASSERT_TRUE(TestServer::StopCluster(primary, "immediate"));
  Type(desk, "9C\r");
  ASSERT_TRUE(WaitForText(desk, "waiting for the base's server, 4 s"));
  ASSERT_EQ(TestServer::RunServerProgram(standby, {"pg_ctl", "-D", standby.Data, "-w", "promote"}), 0);
  ASSERT_TRUE(WaitForText(desk, PauseText));
  EXPECT_FALSE(ScreenContains(desk, "Runtime error"));
  EXPECT_FALSE(ScreenContains(desk, "waiting for"));

  const std::string promoted = TestServer::UriOf(standby, "desk");
  EXPECT_EQ(TestServer::Query(promoted, "SELECT string_agg(convert_from(substring(entry FROM 7 FOR 3), "
                                        "'SQL_ASCII'), ',' ORDER BY id) FROM orvellan_booking"),
            "Ann");
  EXPECT_EQ(TestServer::Query(promoted, "SELECT get_byte(record, 33) FROM orvellan_plane"), "119");
  Type(desk, " ");
  ASSERT_TRUE(WaitForText(desk, "0. Exit"));
  Type(desk, "0");
  EXPECT_EQ(WaitForExit(desk), Exited(0));
  TestServer::RemoveCluster(standby);
  TestServer::RemoveCluster(primary);
}

TEST(ServerHomeOutage, ABaseThatCannotBeUsedStopsWithItsCode) {
  struct Case {
    std::string Uri;
    int Code;
    std::string Detail;
  };
  const std::vector<Case> cases = {
      {TestServer::NewDatabase(), 2, "orvellan-base init"},
      {"postgresql:///x?host=/nonexistent-folder", 152, "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Uri);
    Session desk;
    StartDesk(desk, c.Uri);
    Type(desk, "1");
    EXPECT_TRUE(WaitForText(desk, "Runtime error " + Code(c.Code) + " at"));
    EXPECT_TRUE(WaitForText(desk, c.Detail));
    EXPECT_EQ(WaitForExit(desk), Exited(c.Code));
  }
}

}  // namespace
}  // namespace E2e
