// Encrypted connections over TCP: with sslmode=verify-full the client gets
// through to a server whose certificate names localhost and comes from the
// authority it trusts, and is refused by one with any other certificate.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>

#include "TlsServer.h"

namespace {

struct Attempt {
  bool Connected = false;
  std::string Message;
  std::string Encrypted;  // the server's view of the connection: "t" under TLS
};

Attempt Connect(const std::string& uri) {
  Attempt attempt;
  PGconn* connection = PQconnectdb(uri.c_str());
  attempt.Connected = PQstatus(connection) == CONNECTION_OK;
  attempt.Message = PQerrorMessage(connection);
  if (attempt.Connected) {
    PGresult* result = PQexec(connection, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1)
      attempt.Encrypted = PQgetvalue(result, 0, 0);
    PQclear(result);
  }
  PQfinish(connection);
  return attempt;
}

TEST(Tls, VerifyFullTakesTheRightCertificateOnlyAndEncrypts) {
  TestServer::TlsCluster cluster;
  ASSERT_TRUE(TestServer::CreateTlsCluster(cluster));
  const std::string uri = TestServer::TlsUri(cluster);

  const Attempt good = Connect(uri);
  EXPECT_TRUE(good.Connected) << good.Message;
  EXPECT_EQ(good.Encrypted, "t");

  struct Case {
    const char* Name;
    TestServer::ServerCertificate Shown;
    const char* Refusal;  // libpq's words for it
  };
  const Case cases[] = {
      {"a certificate for another name", TestServer::ServerCertificate::OtherName,
       "does not match host name \"localhost\""},
      {"a certificate from another authority", TestServer::ServerCertificate::OtherAuthority,
       "certificate verify failed"},
  };
  for (const Case& shown : cases) {
    SCOPED_TRACE(shown.Name);
    ASSERT_TRUE(TestServer::ShowCertificate(cluster, shown.Shown));
    const Attempt refused = Connect(uri);
    EXPECT_FALSE(refused.Connected);
    EXPECT_NE(refused.Message.find(shown.Refusal), std::string::npos) << refused.Message;
    // Without verification the same server is reached: it is the
    // certificate that is refused, not the server.
    EXPECT_TRUE(Connect(uri.substr(0, uri.find("?")) + "?sslmode=require").Connected);
  }
  TestServer::RemoveCluster(cluster.Server);
}

}  // namespace
