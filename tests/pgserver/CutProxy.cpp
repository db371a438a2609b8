/*
 * Relays bytes between PostgreSQL clients and a test cluster's Unix socket. One thread accepts
 * clients and makes a Line for each, with a server connection of its own, and a thread per Line
 * pumps both directions. Callers steer the pumps through the atomics Mode and Cut; a byte in a
 * line's pipe gets its pump out of poll when Cut or Stopping is set. Lock guards the list of
 * Lines, and the destructor must end the accepting thread before the pumps.
 */
#include "CutProxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "ScratchFiles.h"
#include "TestServer.h"

namespace TestServer {

namespace {

// libpq takes a host that starts with a slash as a folder and looks in it for .s.PGSQL.PORT, which
// is why Uri() names port 5432.
constexpr const char* SocketName = "/.s.PGSQL.5432";

int ConnectTo(const std::string& path) {
  const int handle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(handle);
    return -1;
  }
  return handle;
}

}  // namespace

struct CutProxy::Line {
  int Client = -1;
  int Server = -1;
  std::atomic<ProxyMode> Mode{ProxyMode::Forward};
  std::atomic<bool> Cut{false};
  int Wake[2] = {-1, -1};  // tells the pump to look at Cut
};

CutProxy::CutProxy(const Cluster& cluster) {
  Folder = ScratchFiles::MakeFolder("proxy", ScratchFiles::SystemTemporary);
  if (Folder.empty()) std::abort();
  Target = cluster.Folder + SocketName;
  Listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  (Folder + SocketName).copy(address.sun_path, sizeof address.sun_path - 1);
  if (bind(Listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(Listener, 16) != 0 || pipe2(StopPipe, O_CLOEXEC) != 0)
    std::abort();
  Acceptor = std::thread([this] { Accept(); });
}

CutProxy::~CutProxy() {
  // Set before the byte is written, so that Accept(), once out of poll, finds it true.
  Stopping = true;
  (void)!write(StopPipe[1], "x", 1);
  // With Acceptor gone nothing adds to Lines or Threads any more, so the joins below need no lock.
  Acceptor.join();
  {
    std::lock_guard<std::mutex> guard(Lock);
    for (const std::shared_ptr<Line>& line : Lines) (void)!write(line->Wake[1], "x", 1);
  }
  for (std::thread& thread : Threads) thread.join();
  close(Listener);
  close(StopPipe[0]);
  close(StopPipe[1]);
  std::filesystem::remove_all(Folder);
}

std::string CutProxy::Uri(const std::string& database) const {
  return "postgresql:///" + database + "?host=" + Folder + "&port=5432&user=orvellan";
}

void CutProxy::SetMode(ProxyMode mode) {
  std::lock_guard<std::mutex> guard(Lock);
  for (const std::shared_ptr<Line>& line : Lines) line->Mode = mode;
}

void CutProxy::CutClients() {
  std::lock_guard<std::mutex> guard(Lock);
  for (const std::shared_ptr<Line>& line : Lines) {
    line->Cut = true;
    (void)!write(line->Wake[1], "x", 1);
  }
}

void CutProxy::Accept() {
  for (;;) {
    pollfd waits[2] = {{Listener, POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) continue;
    if (Stopping) return;
    const int client = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    auto line = std::make_shared<Line>();
    line->Client = client;
    line->Server = ConnectTo(Target);
    if (line->Server < 0 || pipe2(line->Wake, O_CLOEXEC) != 0) {
      close(client);
      continue;
    }
    std::lock_guard<std::mutex> guard(Lock);
    Lines.push_back(line);
    Threads.emplace_back([this, line] { Pump(line); });
  }
}

void CutProxy::Pump(const std::shared_ptr<Line>& line) {
  char bytes[16384];
  bool clientOpen = true;
  for (;;) {
    if (line->Cut && clientOpen) {
      // Shut down, not only closed: the client sees the end at once.
      shutdown(line->Client, SHUT_RDWR);
      close(line->Client);
      clientOpen = false;
    }
    // poll passes over a negative handle, so a client that was cut drops out here while the server
    // is still read.
    pollfd waits[3] = {{line->Server, POLLIN, 0}, {line->Wake[0], POLLIN, 0},
                       {clientOpen ? line->Client : -1, POLLIN, 0}};
    if (poll(waits, 3, -1) < 0) continue;
    if (Stopping) break;
    // Emptied, or poll would return at once on every round; Cut itself is read at the top of the
    // loop.
    if (waits[1].revents != 0) (void)!read(line->Wake[0], bytes, sizeof bytes);
    if (waits[0].revents != 0) {
      const ssize_t got = read(line->Server, bytes, sizeof bytes);
      if (got <= 0) break;
      if (!clientOpen || line->Mode == ProxyMode::LoseReplies)
        LostReplies += static_cast<std::size_t>(got);
      else if (write(line->Client, bytes, static_cast<std::size_t>(got)) != got)
        line->Cut = true;
    }
    // Cut may have been set since the top of the loop, by the failed write above or by
    // CutClients(); what the client sent is then left unread.
    if (clientOpen && !line->Cut && waits[2].revents != 0) {
      const ssize_t got = read(line->Client, bytes, sizeof bytes);
      if (got <= 0) break;
      if (line->Mode == ProxyMode::LoseRequests)
        LostRequests += static_cast<std::size_t>(got);
      else if (write(line->Server, bytes, static_cast<std::size_t>(got)) != got)
        break;
    }
  }
  if (clientOpen) close(line->Client);
  close(line->Server);
  close(line->Wake[0]);
  close(line->Wake[1]);
}

}  // namespace TestServer
