/*
 * Connects the commands to a storage home and to the stop signals. The handler records a signal in
 * Stopped and writes a byte to the Wake pipe; homes opened here are given both, along with
 * ShowWait, so their waits can be ended and announced. The wait limit, the signal state and the
 * pipe are shared by the whole process, so SetWaitLimit has to run before a home is opened for its
 * limit to apply.
 */
#include "app/basetool/ToolHome.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include "app/basetool/BaseCheck.h"
#include "app/basetool/ToolOutput.h"
#include "os/FileLock.h"
#include "storage/SystemFailure.h"

namespace BaseTool {

namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t StopSignalCount = sizeof StopSignals / sizeof StopSignals[0];

// The signal's number, as the file home's messages name it.
volatile std::sig_atomic_t Stopped = 0;
// Written by the handler, so a wait for a server wakes at once.
int Wake[2] = {-1, -1};
struct sigaction Saved[StopSignalCount];
bool Caught = false;

void NoteStop(int signal) {
  // The handler can run between a failed call and the code that reads its errno, and the write
  // below may change it.
  const int saved = errno;
  Stopped = signal;
  // The pipe does not block, so a full one drops the byte instead of hanging the handler; Stopped
  // already holds the signal.
  if (Wake[1] >= 0) {
    const char byte = 1;
    (void)!write(Wake[1], &byte, 1);
  }
  errno = saved;
}

std::int64_t WaitLimitMs = 0;
bool WaitShown = false;

// On a terminal the line is drawn again each second and erased at the end;
// elsewhere (a log) it is written once.
void ShowWait(std::string_view what, std::int64_t waitedMs) {
  const bool terminal = isatty(STDERR_FILENO) == 1;
  std::string line;
  if (what.empty()) {
    // An empty what marks the end of the wait. Only a terminal line that was drawn needs erasing;
    // a log keeps its line.
    if (WaitShown && terminal) line = "\r\x1b[K";
    WaitShown = false;
  } else if (terminal || !WaitShown) {
    line = std::string(terminal ? "\r\x1b[K" : "") + "orvellan-base: waiting for " +
           std::string(what) + ", " + std::to_string(waitedMs / 1000) + " s" +
           (terminal ? "" : "\n");
    WaitShown = true;
  }
  if (!line.empty()) (void)!write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

Storage::Home OpenNamedHome(const std::string& name) {
  // The pipe is made once and reused by later homes. If it cannot be made, both ends stay at -1
  // and the handler skips its write.
  if (Wake[0] < 0 && pipe2(Wake, O_CLOEXEC | O_NONBLOCK) != 0) Wake[0] = Wake[1] = -1;
  Storage::Home home = Storage::OpenHome(name, {&Stopped, Wake[0], ShowWait});
  LimitWaits(home);
  return home;
}

void LimitWaits(Storage::Home& home) { Storage::LimitWaits(home, {WaitLimitMs, true}); }

void SetWaitLimit(std::int64_t seconds) { WaitLimitMs = seconds * 1000; }

int LockOtherFile(int handle, Os::FileLock::Mode mode, const std::string& name) {
  // When the caller already catches signals, its setup is kept. A second CatchStops would clear a
  // stop already recorded and save NoteStop itself as the old action, so ReleaseStops could no
  // longer restore the real one.
  const bool caught = Caught;
  if (!caught) CatchStops();
  const std::string what = "another program using " + Storage::ShownName(name);
  const Os::FileLock::WaitWatch before =
      Os::FileLock::WatchWaits({ShowWait, what, WaitLimitMs, &Stopped});
  int error = Os::FileLock::Lock(handle, mode, Os::FileLock::WholeFile);
  // Puts back the watch that was in force before, since the one set above is meant for this lock
  // alone.
  Os::FileLock::WatchWaits(before);
  // A stop that came as the lock was taken still ends the command.
  if (error == 0 && Stopped != 0) error = EINTR;
  if (!caught) ReleaseStops();
  return error;
}

void CatchStops() {
  Stopped = 0;
  struct sigaction action {};
  // No SA_RESTART is set, so a blocking lock call returns with EINTR when a signal arrives instead
  // of resuming.
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < StopSignalCount; ++i) sigaction(StopSignals[i], &action, &Saved[i]);
  Caught = true;
}

void ReleaseStops() {
  if (!Caught) return;
  for (std::size_t i = 0; i < StopSignalCount; ++i) sigaction(StopSignals[i], &Saved[i], nullptr);
  Caught = false;
}

namespace {

// What a failure without a message of its own is said as.
std::string_view CauseText(Storage::Cause why) {
  using Storage::Cause;
  switch (why) {
    case Cause::None: return "done";
    case Cause::Unreachable: return "not reachable";
    case Cause::Refused: return "refused";
    case Cause::NotFound: return "not found";
    case Cause::Damaged: return "damaged";
    case Cause::ForeignJournal: return "a journal left alone";
    case Cause::Interrupted: return "interrupted";
    case Cause::Busy: return "in use";
    case Cause::Exists: return "already there";
    case Cause::NotOpen: return "not open";
    case Cause::ReadFailed: return "a read failed";
    case Cause::WriteFailed: return "a write failed";
    case Cause::Io: break;
  }
  return "an input or output error";
}

std::string FailedText(const Storage::Status& status) {
  std::string text = "failed (" + std::string(CauseText(status.Why));
  if (status.Error != 0) text += std::string(": ") + std::strerror(status.Error);
  return text + ")";
}

}  // namespace

bool ReportFailed(const Storage::Status& status) {
  if (!Storage::Failed(status)) return false;
  FinishOutput();
  ReportError(status.Detail.empty() ? FailedText(status)
                                    : status.Detail);
  return true;
}

bool EachRecord(Storage::Home& home,
                const std::function<void(std::uint64_t, const Storage::RecordBytes&)>& take,
                std::uint64_t limit) {
  std::vector<Storage::RecordBytes> records;
  for (std::uint64_t index = 0; index < limit;) {
    // With a limit of 10000 the pieces are 4096, 4096 and 1808 records.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(RecordPiece, limit - index));
    const Storage::Status read = Storage::ReadRecords(home, index, want, records);
    // Records that came back are handed on before the failure is looked at, so index then names
    // the first record not delivered.
    for (const Storage::RecordBytes& record : records) take(index++, record);
    if (Storage::Failed(read)) {
      FinishOutput();
      ReportError(read.Detail.empty() ? Storage::ShownName(home) + ": reading " + RecordPlace(index) +
                                            " " + FailedText(read)
                                      : read.Detail + " (reading " + RecordPlace(index) + ")");
      return false;
    }
    // A piece shorter than asked for means the base has ended.
    if (records.size() < want) break;
  }
  return true;
}

}  // namespace BaseTool
