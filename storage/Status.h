#pragma once
// What a storage operation tells its caller: done, or the code of the
// numbered stop with the line that explains it. Storage never ends the
// process and never touches the console; the screens decide what to do.
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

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

// How a program lets storage wait well: the flag its break, SIGTERM and
// hang-up handlers set and a descriptor that turns readable when a signal
// was recorded (a wait for a lock or a server then gives up at once, with
// Interrupted), and a notice to show while a wait goes on. Handed down by
// the program; storage includes nothing of the console.
struct StopSignal {
  const volatile std::sig_atomic_t* Flag = nullptr;
  int Descriptor = -1;
  // Called while a wait lasts, about once a second from its first second on,
  // with what is awaited ("another desk using vorla.dat", "the base's
  // server") and how long it has waited; then once with an empty what when
  // the wait ends. May be null.
  void (*Waiting)(std::string_view what, std::int64_t waitedMs) = nullptr;
};

inline bool StopAsked(const StopSignal& stop) { return stop.Flag != nullptr && *stop.Flag != 0; }

}  // namespace Base
