#include "storage/server/ServerWait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "os/SystemIo.h"
#include "storage/server/ServerLibpq.h"

namespace Storage::Server {

// Waits for the socket to be ready for events, or for the stop descriptor,
// or until the deadline (a steady-clock time in milliseconds; -1: none). A
// signal that asks for no stop (a window resized) also wakes the
// descriptor: it is read empty, so the wait goes on instead of spinning.
void WaitFor(const ServerLink& link, int socket, short events, std::int64_t deadline) {
  pollfd waits[2] = {{socket, events, 0}, {link.Stop.Descriptor, POLLIN, 0}};
  const nfds_t count = link.Stop.Descriptor >= 0 ? 2 : 1;
  pollfd* first = socket >= 0 ? waits : waits + 1;
  const nfds_t used = socket >= 0 ? count : count - 1;
  for (;;) {
    int timeout = -1;
    if (deadline >= 0) timeout = static_cast<int>(std::max<std::int64_t>(0, deadline - NowMs()));
    const int error = Os::SystemIo::Poll(first, used, timeout);
    if (Storage::StopAsked(link.Stop)) return;
    if (error == EINTR) continue;
    const bool woken = first[0].revents != 0 || (used == 2 && first[1].revents != 0);
    if (error != 0 || !woken || (socket >= 0 && waits[0].revents != 0)) return;
    char bytes[64];
    bool drained = false;
    while (Os::SystemIo::ReadSome(link.Stop.Descriptor, bytes, sizeof bytes,
                              Os::SystemIo::Channel::Terminal).Done > 0)
      drained = true;
    if (!drained) return;  // closed or failing: the caller looks again
  }
}

void WaitForServer(const ServerLink& link, short events, std::int64_t deadline) {
  WaitFor(link, PQsocket(link.Connection), events, deadline);
}

std::int64_t ServerWaitMs(const ServerLink& link) {
  if (link.WaitMs >= 0) return link.WaitMs;
  const char* text = std::getenv(ServerWaitVariable);
  if (text == nullptr || *text == '\0') return DefaultServerWaitSeconds * 1000;
  char* end = nullptr;
  const long long seconds = std::strtoll(text, &end, 10);
  if (*end != '\0' || seconds < 0) return DefaultServerWaitSeconds * 1000;
  return static_cast<std::int64_t>(seconds) * 1000;
}

// The program's notice of the operation's wait, about once a second from
// its first second on.
void TellWait(ServerLink& link, std::string_view what, std::int64_t since) {
  const std::int64_t now = NowMs();
  if (link.Stop.Waiting == nullptr || now - since < NoticeEveryMs || now < link.Retry.NextNotice)
    return;
  link.Stop.Waiting(what, now - since);
  link.Retry.Noticed = true;
  link.Retry.NextNotice = now + NoticeEveryMs - (now - since) % NoticeEveryMs;
}

// The operation's wait is over; its notice goes.
void EndWait(ServerLink& link) {
  if (link.Retry.Noticed && link.Stop.Waiting != nullptr)
    link.Stop.Waiting({}, link.Retry.WaitStart >= 0 ? NowMs() - link.Retry.WaitStart : 0);
  link.Retry.Noticed = false;
  link.Retry.NextNotice = 0;
  link.Retry.WaitStart = -1;
}

// After a "not now" (a server not there or not yet promoted, a pooler's or
// a server's refusal for the moment, a connection lost or given up), the
// operation waits a moment and tries again: its wait began at the first
// such answer and lasts at most ORVELLAN_SERVER_WAIT in all, however many
// times the server answers and fails again. False when the time is up or a
// stop was asked for; the caller reports.
bool PauseBeforeRetry(ServerLink& link, std::string_view what, std::int64_t pauseMs,
                      std::int64_t limitMs) {
  if (link.Retry.WaitStart < 0) link.Retry.WaitStart = NowMs();
  const std::int64_t deadline =
      link.Retry.WaitStart + (limitMs >= 0 ? limitMs : ServerWaitMs(link));
  if (NowMs() >= deadline || Storage::StopAsked(link.Stop)) return false;
  const std::int64_t until = std::min(deadline, NowMs() + pauseMs);
  while (NowMs() < until && !Storage::StopAsked(link.Stop)) {
    const std::int64_t waited = NowMs() - link.Retry.WaitStart;
    WaitFor(link, -1, 0,
            std::min(until, link.Retry.WaitStart + (waited / NoticeEveryMs + 1) * NoticeEveryMs));
    TellWait(link, what, link.Retry.WaitStart);
  }
  return !Storage::StopAsked(link.Stop);
}

// A server that answers is not an unreachable one: with the wait for those
// set to 0, the first attempt is still waited for as long as by default.
std::int64_t AttemptWaitMs(const ServerLink& link) {
  const std::int64_t wait = ServerWaitMs(link);
  return wait > 0 ? wait : DefaultServerWaitSeconds * 1000;
}

}  // namespace Storage::Server
