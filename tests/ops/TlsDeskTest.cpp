// The real desk and orvellan-base over TCP with sslmode=verify-full: a
// booking and a listing go through to a server whose certificate names
// localhost; a server showing any other certificate is refused, the desk
// stopping with 152 and the tool with status 1, each saying why.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DeskDialogues.h"
#include "HaCluster.h"
#include "Harness.h"
#include "Screens.h"
#include "TlsServer.h"

namespace {

using namespace E2e;

const Storage::PlaneRecord Berlin =
    Plane(101, "Berlin", 1850, Clock(2, 30), Clock(23, 45), Clock(2, 15), 250, 120);

// Long lines wrap at the 80th column, and a blank at the wrap is trimmed:
// the screen's rows joined without blanks, for a message of any length.
std::string ScreenWithoutBlanks(const Session& session) {
  std::string text;
  for (int row = 1; row <= ScreenRows; ++row) text += Row(session, row);
  std::erase(text, ' ');
  return text;
}

testing::AssertionResult WaitForMessage(Session& session, std::string message) {
  std::erase(message, ' ');
  const auto end = std::chrono::steady_clock::now() + DefaultTimeout;
  while (std::chrono::steady_clock::now() < end) {
    if (ScreenWithoutBlanks(session).find(message) != std::string::npos)
      return testing::AssertionSuccess();
    TakeOutput(session, milliseconds(100));
  }
  return testing::AssertionFailure() << "no \"" << message << "\" on the screen:\n"
                                     << ScreenText(session);
}

StartOptions Desk(const std::string& uri) {
  StartOptions options;
  options.Arguments = {"--base", uri};
  return options;
}

StartOptions Tool(const std::vector<std::string>& arguments, const std::string& output) {
  StartOptions options;
  options.Program = ORVELLAN_BASE_BINARY;
  options.Arguments = arguments;
  options.StandardOutput = output;
  return options;
}

// Whether every connection of the desk's database but the asking one is
// encrypted, and how many there are.
std::string EncryptedSessions(const TestServer::TlsCluster& cluster) {
  return TestServer::Query(
      TestServer::UriOf(cluster.Server),
      "SELECT count(*) || ' ' || coalesce(bool_and(s.ssl), false) FROM pg_stat_ssl s"
      " JOIN pg_stat_activity a USING (pid) WHERE a.datname = 'desk'"
      " AND a.backend_type = 'client backend' AND a.pid <> pg_backend_pid()");
}

// A server base on a TLS cluster, and its URI under verify-full.
std::string TlsBase(TestServer::TlsCluster& cluster) {
  TestServer::Query(TestServer::UriOf(cluster.Server), "CREATE DATABASE desk");
  const std::string local = TestServer::UriOf(cluster.Server, "desk");
  TestServer::CreateTables(local);
  TestServer::LoadBase(local, BaseBytes({Berlin}), "");
  return TestServer::TlsUri(cluster, "desk");
}

// Ann Smith booked on plane 101 from the menu, back at the menu.
void BookAnnSmith(Session& desk) {
  ASSERT_TRUE(WaitForScreen(desk, MenuScreen(), {1, 10}));
  ASSERT_TRUE(Dialogues::UpToSeat(desk, {"101", "Ann Smith", "X0001234", "14C"}));
  Type(desk, "14C\r");
  ASSERT_TRUE(WaitForText(desk, PauseText));
  Type(desk, " ");
  ASSERT_TRUE(WaitForText(desk, "0. Exit"));
}

// Which certificate the server shows instead, and the library's words for
// its refusal.
struct Refused {
  const char* Name;
  TestServer::ServerCertificate Shown;
  const char* Refusal;
};
const Refused Refusals[] = {
    {"a certificate for another name", TestServer::ServerCertificate::OtherName,
     "does not match host name \"localhost\""},
    {"a certificate from another authority", TestServer::ServerCertificate::OtherAuthority,
     "certificate verify failed"},
};

// The desk asked for the listing stops with 152, the refusal on standard
// error, the terminal given back.
void ExpectDeskRefused(const std::string& uri, const Refused& refused,
                       const std::vector<std::string>& environment) {
  Session desk;
  StartOptions options = Desk(uri);
  options.Environment = environment;
  ASSERT_TRUE(Start(desk, options));
  ASSERT_TRUE(WaitForScreen(desk, MenuScreen(), {1, 10}));
  Type(desk, "1");
  ASSERT_TRUE(WaitForText(desk, "Runtime error 152 at"));
  EXPECT_TRUE(WaitForMessage(desk, refused.Refusal));
  EXPECT_EQ(WaitForExit(desk), Exited(152));
  EXPECT_TRUE(TerminalModeRestored(desk));
}

TEST(TlsDesk, TheDeskAndTheToolBookAndListUnderVerifyFull) {
  TestServer::TlsCluster cluster;
  ASSERT_TRUE(TestServer::CreateTlsCluster(cluster));
  const std::string uri = TlsBase(cluster);
  const std::string local = TestServer::UriOf(cluster.Server, "desk");
  {
    Session desk;
    ASSERT_TRUE(Start(desk, Desk(uri)));
    ASSERT_NO_FATAL_FAILURE(BookAnnSmith(desk));
    Type(desk, "1");
    ASSERT_TRUE(WaitForText(desk, "Berlin"));
    EXPECT_TRUE(WaitForText(desk, "119"));  // the seat sold, read back
    EXPECT_EQ(EncryptedSessions(cluster), "1 true");
    EXPECT_EQ(TestServer::Query(local, "SELECT get_byte(record, 33) FROM orvellan_plane"), "119");
    Type(desk, " ");
    ASSERT_TRUE(WaitForText(desk, "0. Exit"));
    Type(desk, "0");
    EXPECT_EQ(WaitForExit(desk), Exited(0));
  }
  {
    Session tool;
    ASSERT_TRUE(Start(tool, Tool({"bookings", uri}, "bookings.txt")));
    EXPECT_EQ(WaitForExit(tool), Exited(0)) << ScreenText(tool);
    const std::string bookings = ReadFile(PathIn(tool, "bookings.txt"));
    EXPECT_NE(bookings.find("Ann Smith"), std::string::npos) << bookings;
  }
  {
    Session tool;
    ASSERT_TRUE(Start(tool, Tool({"export", uri}, "planes.csv")));
    EXPECT_EQ(WaitForExit(tool), Exited(0)) << ScreenText(tool);
    const std::string planes = ReadFile(PathIn(tool, "planes.csv"));
    EXPECT_NE(planes.find("Berlin"), std::string::npos) << planes;
  }
  TestServer::RemoveCluster(cluster.Server);
}

TEST(TlsDesk, AnyOtherCertificateStopsTheDeskWith152AndTheToolWith1) {
  TestServer::TlsCluster cluster;
  ASSERT_TRUE(TestServer::CreateTlsCluster(cluster));
  const std::string uri = TlsBase(cluster);
  for (const Refused& refused : Refusals) {
    SCOPED_TRACE(refused.Name);
    ASSERT_TRUE(TestServer::ShowCertificate(cluster, refused.Shown));
    ExpectDeskRefused(uri, refused, {"ORVELLAN_SERVER_WAIT=0"});
    Session tool;
    ASSERT_TRUE(Start(tool, Tool({"bookings", uri}, "bookings.txt")));
    EXPECT_TRUE(WaitForMessage(tool, refused.Refusal));
    EXPECT_EQ(WaitForExit(tool), Exited(1));
    EXPECT_EQ(ReadFile(PathIn(tool, "bookings.txt")), "");
  }
  TestServer::RemoveCluster(cluster.Server);
}

// The README's recipe as written: tools/pgserver --tls prints a verify-full
// URI (the password in a file beside the authority's certificate); init and
// a desk's booking go through it encrypted, and the same port without TLS
// is refused.
TEST(TlsDesk, TheServerScriptsTlsUriInitsAndBooks) {
  TestServer::ScriptTlsServer server;
  ASSERT_TRUE(TestServer::StartScriptTlsServer(server));
  const std::string& uri = server.Uri;
  ASSERT_TRUE(uri.starts_with("postgresql://orvellan@localhost:")) << uri;
  EXPECT_NE(uri.find("?sslmode=verify-full&sslrootcert=" + server.Folder + "/server/tls/ca.crt&passfile="),
            std::string::npos)
      << uri;
  {
    Session tool;
    ASSERT_TRUE(Start(tool, Tool({"init", uri}, "init.txt")));
    ASSERT_EQ(WaitForExit(tool), Exited(0)) << ScreenText(tool);
  }
  TestServer::LoadBase(uri, BaseBytes({Berlin}), "");
  {
    Session desk;
    ASSERT_TRUE(Start(desk, Desk(uri)));
    ASSERT_NO_FATAL_FAILURE(BookAnnSmith(desk));
    EXPECT_EQ(TestServer::Query(uri, "SELECT count(*) || ' ' || bool_and(s.ssl) FROM pg_stat_ssl s"
                                     " JOIN pg_stat_activity a USING (pid)"
                                     " WHERE a.backend_type = 'client backend'"),
              "2 true");  // the desk's and this one
    Type(desk, "0");
    EXPECT_EQ(WaitForExit(desk), Exited(0));
  }
  EXPECT_EQ(TestServer::Query(uri, "SELECT name FROM orvellan_bookings"), "Ann Smith");
  const std::string plain = uri.substr(0, uri.find('?')) + "?sslmode=disable";
  EXPECT_EQ(TestServer::QueryValue(plain, "SELECT 1"), std::nullopt);
  TestServer::StopScriptTlsServer(server);
}

// A refused certificate is no outage: waiting for the server to come back
// cannot mend it, so the desk stops at once with its default wait too.
TEST(TlsDesk, ARefusedCertificateIsNotWaitedFor) {
  TestServer::TlsCluster cluster;
  ASSERT_TRUE(TestServer::CreateTlsCluster(cluster));
  const std::string uri = TlsBase(cluster);
  ASSERT_TRUE(TestServer::ShowCertificate(cluster, Refusals[0].Shown));
  ExpectDeskRefused(uri, Refusals[0], {});
  TestServer::RemoveCluster(cluster.Server);
}

}  // namespace
