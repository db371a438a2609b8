#pragma once
// A forwarder between a client and a test cluster, on a Unix socket of its
// own, that can lose what a client sends or what the server answers, and
// cut the clients' side of every connection while the server's side stays
// open: a line that breaks between a desk and its server, the server never
// told.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestServer {

struct Cluster;

enum class ProxyMode { Forward, LoseRequests, LoseReplies };

class CutProxy {
 public:
  // Forwards to the cluster's socket; Uri() is the same database reached
  // through the proxy.
  explicit CutProxy(const Cluster& cluster);
  ~CutProxy();
  CutProxy(const CutProxy&) = delete;
  CutProxy& operator=(const CutProxy&) = delete;

  std::string Uri(const std::string& database) const;
  // For the connections open now; connections made later forward both ways.
  void SetMode(ProxyMode mode);
  // Bytes from clients that were lost so far.
  std::size_t LostRequestBytes() const { return LostRequests; }
  std::size_t LostReplyBytes() const { return LostReplies; }
  // Closes the clients' side of every open connection; the server's side
  // stays open and is read and discarded, so the server goes on.
  void CutClients();

 private:
  struct Line;
  void Accept();
  void Pump(const std::shared_ptr<Line>& line);

  std::string Folder;
  std::string Target;
  int Listener = -1;
  int StopPipe[2] = {-1, -1};
  std::atomic<bool> Stopping{false};
  std::atomic<std::size_t> LostRequests{0};
  std::atomic<std::size_t> LostReplies{0};
  std::mutex Lock;
  std::vector<std::shared_ptr<Line>> Lines;
  std::vector<std::thread> Threads;
  std::thread Acceptor;
  int Port = 0;
  std::string User;
};

}  // namespace TestServer
