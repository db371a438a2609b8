// A server whose messages are in German and a client in Russian give the
// same codes as in English: connections are told apart by the server's
// SQLSTATE and the library's own state, never by the words.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "TestServer.h"
#include "storage/server/ServerBase.h"

namespace {

// The client's messages in Russian for the test's length.
struct ClientLanguage {
  std::string Before = std::setlocale(LC_MESSAGES, nullptr);
  explicit ClientLanguage(const char* locale) { EXPECT_NE(std::setlocale(LC_MESSAGES, locale), nullptr); }
  ~ClientLanguage() { std::setlocale(LC_MESSAGES, Before.c_str()); }
};

TEST(ServerLanguage, FailuresAreToldApartByTheirCodes) {
  TestServer::Cluster cluster;
  ASSERT_TRUE(TestServer::CreateCluster(cluster, "lc_messages = 'de_DE.UTF-8'\n"));
  TestServer::Query(TestServer::UriOf(cluster), "CREATE DATABASE desk");
  const ClientLanguage russian("ru_RU.UTF-8");
  struct Case {
    std::string Uri;
    Storage::Cause Why;
    std::string Words;  // the server's, in German: the message really is translated
  };
  const std::vector<Case> cases = {
      {TestServer::UriOf(cluster, "nosuchbase"), Storage::Cause::NotFound, "existiert nicht"},
      {TestServer::AsUser(TestServer::UriOf(cluster, "desk"), "nobodyatall"), Storage::Cause::Refused,
       "existiert nicht"},
      {TestServer::UriOf(cluster, "desk"), Storage::Cause::NotFound, "existiert nicht"},  // no tables
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Uri);
    Storage::Server::ServerLink link{c.Uri};
    link.WaitMs = 0;
    std::uint64_t count = 0;
    const Storage::Status failure = Storage::Server::ServerCount(link, count);
    EXPECT_EQ(failure.Why, c.Why) << failure.Detail;
    EXPECT_NE(failure.Detail.find(c.Words), std::string::npos) << failure.Detail;
    Storage::Server::DisconnectServer(link);
  }
  TestServer::RemoveCluster(cluster);
}

}  // namespace
