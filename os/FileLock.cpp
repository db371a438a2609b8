#include "os/FileLock.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "os/SystemIo.h"

namespace Os::FileLock {

namespace {

// An ending signal's handler only records and has the interrupted call
// restarted, so a wait in the kernel would not notice it. The wait is woken
// this often to look at the watch's stop flag; a lock is held for milliseconds, so a
// wait rarely sees more than one wake.
constexpr long WakeEveryNs = 50'000'000;

// A real-time signal of the program's own for those wakes; its handler does
// nothing and stays installed, since a wake may still be queued when the
// wait ends.
int WakeSignal() { return SIGRTMIN + 3; }

void OnWake(int) {}

bool InstallWake() {
  static bool installed = false;
  if (installed) return true;
  struct sigaction action {};
  action.sa_handler = OnWake;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the wait returns with EINTR
  installed = sigaction(WakeSignal(), &action, nullptr) == 0;
  return installed;
}

struct flock Describe(short type, Range range) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(range.Start);
  lock.l_len = static_cast<off_t>(range.Length);
  lock.l_pid = 0;  // required for open-file-description locks
  return lock;
}

#ifdef ORVELLAN_TEST_HOOKS
// ORVELLAN_STOP_AT_LOCK=N: the Nth exclusive lock taken stops the process
// while it holds the lock, so a test can kill a desk between lock and unlock.
void StopIfAsked(Mode mode) {
  static int taken = 0;
  if (mode != Mode::Exclusive) return;
  const char* stopAt = std::getenv("ORVELLAN_STOP_AT_LOCK");
  if (stopAt != nullptr && ++taken == std::atoi(stopAt)) raise(SIGSTOP);
}
#else
void StopIfAsked(Mode) {}
#endif

WaitWatch Watch;

// A wait is said to last from this long on.
constexpr std::int64_t NoticeAfterMs = 1000;

std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

int Wait(int handle, struct flock& lock) {
  const std::int64_t start = NowMs();
  std::int64_t told = 0;  // when the watcher was last told, 0: not yet
  timer_t timer{};
  bool waking = false;
  if (InstallWake()) {
    struct sigevent event {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = WakeSignal();
    waking = timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
    if (waking) {
      struct itimerspec every {};
      every.it_value.tv_nsec = WakeEveryNs;
      every.it_interval.tv_nsec = WakeEveryNs;
      timer_settime(timer, 0, &every, nullptr);
    }
  }
  int result = 0;
  for (;;) {
    if (Watch.Stop != nullptr && *Watch.Stop != 0) {
      result = EINTR;
      break;
    }
    const std::int64_t waited = NowMs() - start;
    if (Watch.LimitMs > 0 && waited >= Watch.LimitMs) {
      result = ETIMEDOUT;
      break;
    }
    if (Watch.Waiting != nullptr && waited >= NoticeAfterMs && waited - told >= NoticeAfterMs) {
      told = waited;
      Watch.Waiting(Watch.What, waited);
    }
    const int error = Os::SystemIo::SetLock(handle, lock, true);
    if (error == 0) break;
    if (error != EINTR) {
      result = error;
      break;
    }
  }
  if (waking) timer_delete(timer);
  if (told != 0) Watch.Waiting({}, NowMs() - start);
  return result;
}

}  // namespace

WaitWatch WatchWaits(WaitWatch watch) {
  WaitWatch before = std::move(Watch);
  Watch = std::move(watch);
  return before;
}

int Lock(int handle, Mode mode, Range range) {
  struct flock lock = Describe(mode == Mode::Shared ? F_RDLCK : F_WRLCK, range);
  // Nearly always free: one call, no timer.
  const int error = Os::SystemIo::SetLock(handle, lock, false);
  if (error == 0) {
    StopIfAsked(mode);
    return 0;
  }
  if (error != EAGAIN && error != EACCES) return error;
  const int result = Wait(handle, lock);
  if (result == 0) StopIfAsked(mode);
  return result;
}

int Unlock(int handle, Range range) {
  struct flock lock = Describe(F_UNLCK, range);
  return Os::SystemIo::SetLock(handle, lock, false);
}

int TryLock(int handle, Mode mode, Range range) {
  struct flock lock = Describe(mode == Mode::Shared ? F_RDLCK : F_WRLCK, range);
  const int error = Os::SystemIo::SetLock(handle, lock, false);
  return error == EACCES ? EAGAIN : error;
}

}  // namespace Os::FileLock
