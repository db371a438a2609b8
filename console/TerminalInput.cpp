#include "console/TerminalInput.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "console/ConsoleSignals.h"
#include "os/SystemIo.h"

namespace Console {

namespace {

void ReadTerminal(KeyReader& reader, int input) {
  // No more than the reader holds, so that a read into an empty key queue is
  // always taken whole.
  std::uint8_t bytes[HeldBytes];
  const Os::SystemIo::Transfer read =
      Os::SystemIo::ReadSome(input, bytes, sizeof bytes, Os::SystemIo::Channel::Terminal);
  if (read.Done > 0) {
    FeedBytes(reader, {bytes, read.Done}, NowMs());
  } else if (read.Error != EAGAIN) {
    EndInput(reader);  // hung up (EIO) or gone: nothing more will come
  }
}

}  // namespace

std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void WaitForInput(KeyReader& reader, int input, int timeoutMs) {
  if (input < 0) {
    EndInput(reader);
    return;
  }
  pollfd fds[2] = {{input, POLLIN, 0}, {WakeDescriptor(), POLLIN, 0}};
  if (const int error = Os::SystemIo::Poll(fds, 2, timeoutMs); error != 0) {
    if (error != EINTR) EndInput(reader);  // never spin on a poll that cannot work
    return;
  }
  if (fds[1].revents != 0) DrainWake();
  if ((fds[0].revents & POLLIN) != 0) {
    ReadTerminal(reader, input);
  } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    EndInput(reader);
  }
}

}  // namespace Console
