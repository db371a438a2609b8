#pragma once
// Many processes doing one kind of step in one shared window of time: each
// makes itself ready first (opens its files, prepares what it needs), then
// all start together, and each counts the steps it finished and its own time
// from the start to the end of its last step. A process's start and its exit
// are outside the window.
#include <cstdint>
#include <functional>

namespace Bench {

// A step's outcome: done, done but not counted (a plane sold out), failed.
enum class Step { Counted, NotCounted, Failed };

// Run in each process: its desk number in, its step back (empty: it could
// not make itself ready).
using MakeStep = std::function<std::function<Step()>(int desk)>;

struct Rate {
  std::int64_t Done = 0;
  double PerSecond = 0;
  bool Failed = false;
};

// The steps of all processes in one window; PerSecond sums each process's
// count over its own time.
Rate RunDesks(int processes, double windowSeconds, const MakeStep& make);

}  // namespace Bench
