#pragma once
// What a storage operation tells its caller: done, or the code of the
// numbered stop with the line that explains it. Storage never ends the
// process and never touches the console; the screens decide what to do.
#include <csignal>
#include <cstdint>
#include <string>

namespace Base {

struct Status {
  std::uint16_t Code = 0;    // 0: done; otherwise the run-time stop's code
  std::string Detail;        // for standard error ("vorla.dat: No such file or directory"); may be empty
  bool Interrupted = false;  // a wait ended by the break, SIGTERM or a hang-up
};

inline bool Failed(const Status& status) { return status.Code != 0 || status.Interrupted; }
inline Status Done() { return {}; }
inline Status Failure(std::uint16_t code, std::string detail = {}) {
  return {code, std::move(detail), false};
}

// How a program that ends on a signal lets storage give up a wait (for a
// lock, for a server) at once: the flag its handlers set, and a descriptor
// that turns readable when a signal was recorded. Handed down by the
// program; storage includes nothing of the console.
struct StopSignal {
  const volatile std::sig_atomic_t* Flag = nullptr;
  int Descriptor = -1;
};

inline bool StopAsked(const StopSignal& stop) { return stop.Flag != nullptr && *stop.Flag != 0; }

}  // namespace Base
