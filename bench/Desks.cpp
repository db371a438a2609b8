/*
 * Forks one process per desk and steers them over three shared pipes: each desk sends a byte on
 * ready, waits for end of file on go, runs its steps for the window and writes one Report. The
 * parent sums the reports and reaps the children. A desk that fails exits nonzero without a
 * Report, which sets Rate.Failed.
 */
#include "bench/Desks.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace Bench {

namespace {

using Clock = std::chrono::steady_clock;

// Crosses the pipe as raw bytes in one write, small enough (under PIPE_BUF) that reports of
// several desks never mix.
struct Report {
  std::int64_t Done = 0;
  double Seconds = 0;
};

// In the child: ready, then the window, then the count on the pipe.
[[noreturn]] void RunDesk(int desk, double windowSeconds, const MakeStep& make, int ready, int go,
                          int report) {
  const std::function<Step()> step = make(desk);
  // _exit skips the exit handlers and stdio buffers inherited through fork, so the parent's
  // pending output is not printed twice.
  if (!step) ::_exit(90);
  const char byte = 1;
  if (::write(ready, &byte, 1) != 1) ::_exit(91);
  ::close(ready);
  char ignored = 0;
  // End of file: the parent has closed its end, every desk starts now.
  if (::read(go, &ignored, 1) != 0) ::_exit(92);
  const Clock::time_point begin = Clock::now();
  const auto window = std::chrono::duration<double>(windowSeconds);
  Report done;
  Clock::time_point last = begin;
  // A step begun inside the window runs to its end and counts: steps of 0.2 s in a 0.3 s window
  // give 2 done in 0.4 s.
  while (last - begin < window) {
    const Step outcome = step();
    if (outcome == Step::Failed) ::_exit(93);
    last = Clock::now();
    if (outcome == Step::Counted) ++done.Done;
  }
  done.Seconds = std::chrono::duration<double>(last - begin).count();
  if (::write(report, &done, sizeof done) != sizeof done) ::_exit(94);
  ::_exit(0);
}

}  // namespace

Rate RunDesks(int processes, double windowSeconds, const MakeStep& make) {
  int ready[2];
  int go[2];
  int report[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0 || ::pipe(report) != 0) return {0, 0, true};
  std::vector<pid_t> children;
  for (int desk = 0; desk < processes; ++desk) {
    const pid_t child = ::fork();
    // The child must close its copy of go's writing end, or its own read there would never see end
    // of file.
    if (child == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      ::close(report[0]);
      RunDesk(desk, windowSeconds, make, ready[1], go[0], report[1]);
    }
    if (child > 0) children.push_back(child);
  }
  ::close(ready[1]);
  ::close(go[0]);
  ::close(report[1]);
  Rate rate;
  rate.Failed = static_cast<int>(children.size()) != processes;
  // A desk that could not make itself ready ends, and its byte never comes.
  for (std::size_t desk = 0; desk < children.size() && !rate.Failed; ++desk) {
    char byte = 0;
    rate.Failed = ::read(ready[0], &byte, 1) != 1;
  }
  ::close(go[1]);
  for (std::size_t desk = 0; desk < children.size(); ++desk) {
    Report done;
    if (::read(report[0], &done, sizeof done) != sizeof done) {
      rate.Failed = true;
      continue;
    }
    rate.Done += done.Done;
    // Desks with 150 steps in 0.5 s and 100 in 0.4 s add up to 300 + 250 = 550.
    if (done.Seconds > 0) rate.PerSecond += static_cast<double>(done.Done) / done.Seconds;
  }
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    rate.Failed = rate.Failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  ::close(ready[0]);
  ::close(report[0]);
  return rate;
}

}  // namespace Bench
