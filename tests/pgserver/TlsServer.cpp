/*
 * Sets up PostgreSQL servers with TLS on loopback for tests, in two ways. CreateTlsCluster has a
 * plain cluster started first, because the openssl files go into its folder, and then turns TLS on
 * in the running server through ShowCertificate, which tests can call again to swap certificates.
 * StartScriptTlsServer leaves all of that to the tools/pgserver script and keeps just the folder
 * and the URI it prints. Failures come back as assertion results, mostly with the end of the log
 * of the program that failed.
 */
#include "TlsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "Processes.h"
#include "ScratchFiles.h"

namespace TestServer {

namespace {

using namespace std::chrono_literals;

// A free port on 127.0.0.1 below the range handed out for outgoing
// connections, so that no client takes it before the server does.
int FreePort() {
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> ports(20000, 31999);
  for (int tries = 0; tries < 200; ++tries) {
    const int port = ports(random);
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The probe socket is closed at once, so the answer holds for this moment only;
    // CreateTlsCluster retries for that reason. If no socket could be made, bind fails on -1 and
    // the port counts as taken.
    const bool free = bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(socket);
    if (free) return port;
  }
  return 0;
}

struct Certificate {
  const char* Name;       // file name stem in the cluster's folder
  const char* Host;       // the name it is made out to
  const char* Authority;  // stem of the authority that signs it
};

// No authority above them: "req -x509" makes each one sign itself.
constexpr Certificate Authorities[] = {{"ca", "Orvellan test authority", nullptr},
                                       {"other-ca", "Another authority", nullptr}};
// Name must match what StemOf returns, and Authority a Name in Authorities, since file paths are
// built from both. Each refused certificate is wrong in one respect only, so a test knows why the
// client turned it down.
constexpr Certificate Servers[] = {{"localhost", "localhost", "ca"},
                                   {"other-name", "elsewhere.example", "ca"},
                                   {"other-authority", "localhost", "other-ca"}};

const char* StemOf(ServerCertificate which) {
  switch (which) {
    case ServerCertificate::Localhost: return "localhost";
    case ServerCertificate::OtherName: return "other-name";
    case ServerCertificate::OtherAuthority: return "other-authority";
  }
  return "localhost";
}

// Authorities come first because signing a server certificate reads their .crt and .key files. The
// first openssl run that fails ends the work.
testing::AssertionResult MakeCertificates(const std::string& folder) {
  const std::string log = folder + "/openssl.log";
  auto run = [&](const std::vector<std::string>& arguments) { return RunProgram(arguments, log) == 0; };
  // -nodes leaves the keys without a passphrase, which nobody would be there to type.
  const std::vector<std::string> key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  for (const Certificate& authority : Authorities) {
    std::vector<std::string> arguments{"openssl", "req", "-x509"};
    arguments.insert(arguments.end(), key.begin(), key.end());
    arguments.insert(arguments.end(), {"-keyout", folder + "/" + authority.Name + ".key", "-out",
                                       folder + "/" + authority.Name + ".crt", "-days", "2",
                                       "-subj", std::string("/CN=") + authority.Host});
    if (!run(arguments)) return testing::AssertionFailure() << "openssl:\n" << FileTail(log);
  }
  for (const Certificate& server : Servers) {
    const std::string stem = folder + "/" + server.Name;
    const std::string extensions = stem + ".ext";
    // The temporary stream closes at the end of this statement, so the text is on file before
    // openssl reads it. For "other-name" it is "subjectAltName = DNS:elsewhere.example".
    std::ofstream(extensions) << "subjectAltName = DNS:" << server.Host << "\n";
    std::vector<std::string> request{"openssl", "req", "-new"};
    request.insert(request.end(), key.begin(), key.end());
    request.insert(request.end(), {"-keyout", stem + ".key", "-out", stem + ".csr", "-subj",
                                   std::string("/CN=") + server.Host});
    const std::string authority = folder + "/" + server.Authority;
    if (!run(request) ||
        !run({"openssl", "x509", "-req", "-in", stem + ".csr", "-CA", authority + ".crt", "-CAkey",
              authority + ".key", "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out",
              stem + ".crt"}))
      return testing::AssertionFailure() << "openssl:\n" << FileTail(log);
    // The server reads its key only when no one else can.
    if (chmod((stem + ".key").c_str(), 0600) != 0 || !GiveToServerUser(stem + ".key") ||
        !GiveToServerUser(stem + ".crt"))
      return testing::AssertionFailure() << "the key's owner could not be set";
  }
  return testing::AssertionSuccess();
}

std::string SocketUri(const TlsCluster& cluster) { return UriOf(cluster.Server); }

}  // namespace

// verify-full checks the host name as well as the chain, so the URI says localhost, the DNS name
// in the certificate, and not 127.0.0.1. The database name and the path go in unescaped.
std::string TlsUri(const TlsCluster& cluster, std::string_view database) {
  return "postgresql://orvellan@localhost:" + std::to_string(cluster.Server.Port) + "/" +
         std::string(database) + "?sslmode=verify-full&sslrootcert=" + cluster.RootCertificate;
}

testing::AssertionResult CreateTlsCluster(TlsCluster& cluster) {
  // Begins as a failure so that the loop runs at least once.
  testing::AssertionResult made = testing::AssertionFailure();
  // A port another program takes meanwhile makes the start fail: another one.
  for (int tries = 0; tries < 3 && !made; ++tries) {
    // Clears what a failed try left behind, and also a cluster the caller's struct still holds.
    if (!cluster.Server.Folder.empty()) RemoveCluster(cluster.Server);
    cluster.Server.Port = FreePort();
    made = CreateCluster(cluster.Server, "listen_addresses = '127.0.0.1'\nport = " +
                                             std::to_string(cluster.Server.Port) + "\n");
  }
  if (!made) return made;
  // Clients trust this authority alone, which is why a certificate signed by other-ca is refused.
  cluster.RootCertificate = cluster.Server.Folder + "/ca.crt";
  if (testing::AssertionResult certificates = MakeCertificates(cluster.Server.Folder); !certificates)
    return certificates;
  return ShowCertificate(cluster, ServerCertificate::Localhost);
}

testing::AssertionResult ShowCertificate(TlsCluster& cluster, ServerCertificate which) {
  const std::string stem = cluster.Server.Folder + "/" + StemOf(which);
  const std::string uri = SocketUri(cluster);
  // ALTER SYSTEM only writes the settings down, so the reload comes last. It cannot run inside a
  // transaction block, hence one statement per query.
  const std::vector<std::string> settings{"ALTER SYSTEM SET ssl = on",
                                          "ALTER SYSTEM SET ssl_cert_file = '" + stem + ".crt'",
                                          "ALTER SYSTEM SET ssl_key_file = '" + stem + ".key'",
                                          "SELECT pg_reload_conf()"};
  for (const std::string& sql : settings) Query(uri, sql);
  // The postmaster reloads on the signal, before it starts the next
  // connection's process: once a new connection sees the file, so does TLS.
  const auto end = std::chrono::steady_clock::now() + 30s;
  // The server is asked before the clock is checked, so a certificate already in place passes
  // without a wait.
  while (Query(uri, "SHOW ssl_cert_file") != stem + ".crt") {
    if (std::chrono::steady_clock::now() > end)
      return testing::AssertionFailure() << "the server did not take the certificate";
    std::this_thread::sleep_for(50ms);
  }
  return testing::AssertionSuccess();
}

namespace {

const std::string ServerScript = std::string(ORVELLAN_SOURCE_DIR) + "/tools/pgserver";

// The semicolon lets the folder go even when the stop fails. Single quotes keep spaces in the
// paths whole, but a path must not contain a single quote itself.
std::string StopServerScript(const std::string& folder) {
  return "bash '" + ServerScript + "' stop '" + folder + "/server' >/dev/null 2>&1; rm -rf '" + folder + "'";
}

}  // namespace

testing::AssertionResult StartScriptTlsServer(ScriptTlsServer& server) {
  server = {ScratchFiles::MakeFolder("tlsscript", ScratchFiles::SystemTemporary), ""};
  if (server.Folder.empty()) return testing::AssertionFailure() << "mkdtemp failed";
  // The server's user goes through it to the server's folder inside.
  if (chmod(server.Folder.c_str(), 0755) != 0)
    return testing::AssertionFailure() << "chmod of " << server.Folder << " failed";
  // Registered before the script runs, so a start that fails halfway is cleaned up too.
  RunAtExit(StopServerScript(server.Folder));
  const std::string log = server.Folder + "/pgserver.log";
  int status = -1;
  server.Uri = ProgramOutput({"bash", ServerScript, "--tls", server.Folder + "/server"}, log, &status);
  if (status != 0)
    return testing::AssertionFailure() << "tools/pgserver --tls failed (" << status << "):\n"
                                       << FileTail(log);
  // The newline that ends the script's output would otherwise become part of the URI's last value.
  if (!server.Uri.empty() && server.Uri.back() == '\n') server.Uri.pop_back();
  return testing::AssertionSuccess();
}

// Emptying the struct makes a second call do nothing. The command registered for the exit still
// stands; rm -rf accepts a folder that is already gone.
void StopScriptTlsServer(ScriptTlsServer& server) {
  if (server.Folder.empty()) return;
  RunProgram({"/bin/bash", "-c", StopServerScript(server.Folder)}, "/dev/null");
  server = {};
}

}  // namespace TestServer
