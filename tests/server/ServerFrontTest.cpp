// A front (a load balancer, a pooler's port) that takes the connection and
// closes it at once while the server behind it is down: with libpq's
// default sslmode=prefer the close comes during the TLS request, which is
// no certificate refused. The desk waits for it as for any server that is
// not there, for the whole wait, and the message says nothing of a
// certificate.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "storage/server/ServerBase.h"

namespace {

// Listens on 127.0.0.1 and closes every connection it takes, until it goes.
struct ClosingFront {
  int Listener = -1;
  int Port = 0;
  std::atomic<bool> Stop{false};
  std::thread Loop;

  ClosingFront() {
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(Listener, 16) != 0 ||
        getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    Port = ntohs(address.sin_port);
    Loop = std::thread([this] {
      while (!Stop) {
        pollfd wait{Listener, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0) continue;
        const int taken = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (taken >= 0) close(taken);
      }
    });
  }
  ~ClosingFront() {
    Stop = true;
    if (Loop.joinable()) Loop.join();
    close(Listener);
  }
};

TEST(ServerFront, AFrontThatClosesEveryConnectionIsWaitedForNotTakenForARefusal) {
  ClosingFront front;
  ASSERT_GT(front.Port, 0);
  Storage::Server::ServerLink link{"postgresql://127.0.0.1:" + std::to_string(front.Port) +
                        "/orvellan?user=orvellan&connect_timeout=2"};
  link.WaitMs = 1500;
  const auto start = std::chrono::steady_clock::now();
  const Storage::Status status = Storage::Server::ConnectServer(link);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status.Why, Storage::Cause::Unreachable) << status.Detail;
  EXPECT_GE(waited, std::chrono::milliseconds(1400)) << status.Detail;
  EXPECT_EQ(status.Detail.find("certificate"), std::string::npos) << status.Detail;
  Storage::Server::DisconnectServer(link);
}

}  // namespace

namespace {

// Each host of a URI that names several is tried in turn, and each one's
// failure is told.
TEST(ServerFront, EveryHostOfAManyHostURIIsTriedAndTold) {
  ClosingFront first, second;
  ASSERT_GT(first.Port, 0);
  ASSERT_GT(second.Port, 0);
  Storage::Server::ServerLink link{"postgresql://127.0.0.1:" + std::to_string(first.Port) + ",127.0.0.1:" +
                        std::to_string(second.Port) + "/orvellan?user=orvellan&connect_timeout=2"};
  link.WaitMs = 0;
  const Storage::Status status = Storage::Server::ConnectServer(link);
  EXPECT_EQ(status.Why, Storage::Cause::Unreachable) << status.Detail;
  EXPECT_NE(status.Detail.find("port " + std::to_string(first.Port)), std::string::npos) << status.Detail;
  EXPECT_NE(status.Detail.find("port " + std::to_string(second.Port)), std::string::npos) << status.Detail;
  Storage::Server::DisconnectServer(link);
}

}  // namespace
