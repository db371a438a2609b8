#pragma once
// What a storage operation tells its caller: done, or why it failed (the
// cause, and the errno when a system call said so) with the line that
// explains it. Storage never ends the process, never touches the console
// and names no stop number; the screens choose the stop from the cause.
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

namespace Storage {

enum class Cause : std::uint8_t {
  None,            // done
  Unreachable,     // the drive or the server is not there or not ready; may come back
  Refused,         // permission, a read-only file, a role or password refused, a file
                   // that is not the kind it must be, a link not followed
  NotFound,        // no such file, table or database; a base this program does not know
  Damaged,         // a file, a record or the server's rows not as they must be
  ForeignJournal,  // a journal this program leaves alone: another base's, another
                   // user's, or damaged
  Interrupted,     // a wait ended by the break, SIGTERM or a hang-up
  Busy,            // another program holds it, and the wait gave up
  Exists,          // something is there already where nothing may be
  NotOpen,         // an operation on a file or a load not begun
  ReadFailed,      // the server would not do a read
  WriteFailed,     // the server would not do a write
  Io,              // any other failure of a system call (Error says which)
};

struct Status {
  Cause Why = Cause::None;
  int Error = 0;       // the errno, when a system call failed; else 0
  std::string Detail;  // for standard error ("vorla.dat: No such file or directory"); may be empty
};

inline bool Failed(const Status& status) { return status.Why != Cause::None; }
inline Status Done() { return {}; }
inline Status Failure(Cause why, std::string detail = {}) { return {why, 0, std::move(detail)}; }

// The cause a system call's errno names.
Cause CauseOfError(int error);
// A failed system call with its own line: the cause its errno names, the errno kept.
inline Status ErrorFailure(int error, std::string detail) {
  return {CauseOfError(error), error, std::move(detail)};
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

}  // namespace Storage
