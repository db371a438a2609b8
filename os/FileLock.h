#pragma once
// Byte-range locks shared by every desk and companion command on one base
// folder. Open-file-description locks: they belong to the open file, so
// closing another descriptor of the same file keeps them, and the kernel
// drops them when the process dies, however it dies.
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

namespace Os::FileLock {

enum class Mode : std::uint8_t { Shared, Exclusive };

// Bytes from Start on; a Length of 0 reaches past the end however far the
// file grows.
struct Range {
  std::uint64_t Start = 0;
  std::uint64_t Length = 0;
};

constexpr Range WholeFile{0, 0};

// Offsets from here on stand for no bytes of any file the system keeps:
// locks there are claims that name something (a plane being booked), which
// readers of the data never wait for. Every lock on data ends below it.
constexpr std::uint64_t ClaimsStart = std::uint64_t{1} << 62;

// From offset to past any end the data can reach, claims not included.
constexpr Range ToDataEnd(std::uint64_t offset) { return {offset, ClaimsStart - offset}; }

// What a program wants to know of a wait for a lock that lasts: told about
// once a second from the first second on (what is awaited, and for how long
// so far), and once more with what empty when the wait ends; a limit above 0
// ends a wait that reaches it with ETIMEDOUT. Called between the waits, never
// from a signal handler. Stop, when given, is the flag a program's signal
// handlers set when it is told to end (the break, SIGTERM, a hang-up): a
// wait then gives up with EINTR, so the program ends as the signal asks
// instead of waiting on another desk.
struct WaitWatch {
  void (*Waiting)(std::string_view what, std::int64_t waitedMs) = nullptr;
  // Kept by the one watching for as long as the watch is in place.
  std::string_view What;
  std::int64_t LimitMs = 0;
  const volatile std::sig_atomic_t* Stop = nullptr;
};
// Watches the waits that follow, until replaced; gives the watch before.
WaitWatch WatchWaits(WaitWatch watch);

// Waits until the range is held; 0, or the errno that stopped it (EINTR
// once the watch's Stop is set, ETIMEDOUT at the watch's limit). Locks of one open file on overlapping ranges
// merge: a shared lock taken over an exclusive one of the same file turns it
// shared, and an unlock frees every lock of that file in its range.
int Lock(int handle, Mode mode, Range range);
// 0 or errno.
int Unlock(int handle, Range range);
// Takes the range only if no other open file holds any of it: 0, EAGAIN
// when one does, or another errno. Never waits.
int TryLock(int handle, Mode mode, Range range);

}  // namespace Os::FileLock
