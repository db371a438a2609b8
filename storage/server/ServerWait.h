#pragma once
// The wait of one operation for a server that is not there or says "not
// now": bounded by ORVELLAN_SERVER_WAIT in all, told on the program's
// notice about once a second, and given up at once when a stop is asked
// for. Within storage/server alone.
#include <poll.h>

#include <cstdint>
#include <string_view>

#include "storage/server/ServerBase.h"

namespace Storage::Server {

// What an unreachable server is awaited as, in the wait's notice.
constexpr std::string_view AwaitedServer = "the base's server";
// A change that waits for its answer: another desk holds its row, most often.
constexpr std::string_view AwaitedDesk = "another desk or the base's server";
// A write sent again waits for its first attempt to end on the server.
constexpr std::string_view AwaitedAttempt = "the server to end the first attempt";
// Between two attempts to reach a server that is down.
constexpr std::int64_t RetryEveryMs = 250;
constexpr std::int64_t NoticeEveryMs = 1000;

// Waits for the socket to be ready for events, or for the stop descriptor,
// or until the deadline (steady clock, ms; -1: none); socket -1: only the
// stop and the deadline.
void WaitFor(const ServerLink& link, int socket, short events, std::int64_t deadline);
void WaitForServer(const ServerLink& link, short events = POLLIN, std::int64_t deadline = -1);

// The wait for an unreachable server, in ms: the link's own or
// ORVELLAN_SERVER_WAIT's.
std::int64_t ServerWaitMs(const ServerLink& link);
// A server that answers is not an unreachable one: with the wait for those
// set to 0, the first attempt is still waited for as long as by default.
std::int64_t AttemptWaitMs(const ServerLink& link);

void TellWait(ServerLink& link, std::string_view what, std::int64_t since);
void EndWait(ServerLink& link);
// A moment's pause before the next attempt, within the operation's wait;
// false when the time is up or a stop was asked for (the caller reports).
bool PauseBeforeRetry(ServerLink& link, std::string_view what = AwaitedServer,
                      std::int64_t pauseMs = RetryEveryMs, std::int64_t limitMs = -1);

// One operation of the base: a wait it began for the server ends with it,
// and its notice goes.
struct Operation {
  ServerLink& Link;
  explicit Operation(ServerLink& link) : Link(link) { EndWait(Link); }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  ~Operation() { EndWait(Link); }
};

}  // namespace Storage::Server
