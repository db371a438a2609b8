#pragma once
// A test cluster that listens on 127.0.0.1 with TLS, with certificates the
// fixture makes with openssl into the cluster's folder: a test authority, a
// server certificate for localhost signed by it, and for the refusals a
// certificate for another name from the same authority and one for
// localhost from another authority.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "TestServer.h"

namespace TestServer {

struct TlsCluster {
  Cluster Server;
  std::string RootCertificate;  // the test authority's certificate, for sslrootcert
};

// Which certificate the server shows.
enum class ServerCertificate { Localhost, OtherName, OtherAuthority };

// A new cluster, started with TLS on and the localhost certificate; ASSERT
// on the result.
testing::AssertionResult CreateTlsCluster(TlsCluster& cluster);
// Switches the certificate (a reload); new connections see it.
testing::AssertionResult ShowCertificate(TlsCluster& cluster, ServerCertificate which);

// The URI of a database over TCP to localhost with sslmode=verify-full
// against the test authority: what a desk at a remote site would use.
std::string TlsUri(const TlsCluster& cluster, std::string_view database = "postgres");

// The private server of tools/pgserver --tls, started in a temporary
// folder as the README has a user start it; stopped and removed when the
// test program ends, if not before.
struct ScriptTlsServer {
  std::string Folder;
  std::string Uri;  // what the script printed: verify-full, its password in a file
};
testing::AssertionResult StartScriptTlsServer(ScriptTlsServer& server);
void StopScriptTlsServer(ScriptTlsServer& server);

}  // namespace TestServer
