#include "app/basetool/BaseAppend.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "app/basetool/ToolOutput.h"
#include "storage/BaseFile.h"
#include "storage/BaseJournal.h"
#include "storage/PlaneRecord.h"
#include "storage/SettleSteps.h"
#include "storage/BaseHome.h"
#include "os/FileLock.h"
#include "os/SystemIo.h"

namespace BaseTool {

namespace {

// Written in pieces, so a break or SIGTERM is seen between them and the base
// is cut back at once rather than after the whole import.
constexpr std::size_t WritePiece = 256 * 1024;

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t StopSignalCount = sizeof StopSignals / sizeof StopSignals[0];

volatile std::sig_atomic_t Stopped = 0;

void NoteStop(int signal) {
  Stopped = signal;
  FileLock::StopWaiting = 1;  // a wait for a desk's lock ends too
}

struct SavedHandlers {
  struct sigaction Old[StopSignalCount];
};

void CatchStops(SavedHandlers& saved) {
  Stopped = 0;
  FileLock::StopWaiting = 0;
  struct sigaction action {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < StopSignalCount; ++i) sigaction(StopSignals[i], &action, &saved.Old[i]);
}

void ReleaseStops(const SavedHandlers& saved) {
  for (std::size_t i = 0; i < StopSignalCount; ++i) sigaction(StopSignals[i], &saved.Old[i], nullptr);
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "the break (SIGINT)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "a hang-up (SIGHUP)";
  }
  return "signal " + std::to_string(signal);
}

// Puts the base back as it was and removes the journal; the tail of the
// message. When that fails the journal stays, and the next run puts it back.
std::string CutBack(int handle, const std::string& base, std::uint64_t size,
                    const std::string& piece, int journal) {
  if (const int error = Base::RestoreBase(handle, size, piece); error != 0) {
    SystemIo::Close(journal);
    return "; cutting it back failed too: " + SystemError(base, error) +
           "; the next run of " + std::string(ToolName) + " puts it back";
  }
  if (const int error = Base::EndAppend(base, journal); error != 0)
    return "; the base is cut back, but its journal stays: " +
           SystemError(Base::JournalName(base), error);
  return "; the base is back to its " + Plural(size / Base::RecordSize, "record") +
         ", nothing imported";
}

// Between the journal and its removal: the records written piece by piece,
// then flushed. The failure's message, or empty.
std::string WriteRecords(int handle, const std::string& base, std::string_view records,
                         std::uint64_t whole) {
  std::size_t done = 0;
  while (done < records.size() && Stopped == 0) {
    const std::string_view piece = records.substr(done, WritePiece);
    const SystemIo::Transfer written = SystemIo::WriteAt(handle, piece, whole + done);
    done += written.Done;
    if (written.Error != 0)
      return base + ": the write came up short, " + std::to_string(done) + " of " +
             Plural(records.size(), "byte") + " (" + std::strerror(written.Error) + ")";
  }
  if (Stopped == 0) {
    if (const int error = SystemIo::Sync(handle); error != 0) return SystemError(base, error);
  }
  if (Stopped != 0) return base + ": import interrupted by " + SignalName(Stopped);
  return {};
}

}  // namespace

AppendOutcome AppendRecords(const std::string& base, std::string_view records) {
  AppendOutcome outcome;
  struct stat status;
  const SystemIo::Opened opened = SystemIo::OpenStat(base.c_str(), O_RDWR | O_CLOEXEC, status);
  if (opened.Error != 0) {
    outcome.Failure = SystemError(base, opened.Error);
    return outcome;
  }
  const int handle = opened.Handle;
  // As for the desk: a base with no write permission bit is read-only, even for root.
  if (!SystemIo::HasWriteBit(status)) {
    outcome.Failure = SystemError(base, EACCES);
    SystemIo::Close(handle);
    return outcome;
  }
  SavedHandlers saved;
  CatchStops(saved);
  // The end of the base is held from here to the last flush, as a desk holds
  // it to add one plane: no desk adds in between, and none reads the records
  // of an import that may yet be undone.
  std::uint64_t size = 0;
  FileLock::Range end;
  if (const int error = Base::HoldBaseEnd(base, handle, size, end); error != 0) {
    ReleaseStops(saved);
    SystemIo::Close(handle);
    outcome.Failure = error == EINTR && Stopped != 0
                          ? base + ": import interrupted by " + SignalName(Stopped) +
                                " while another program was adding to the base; nothing imported"
                          : SystemError(base, error);
    return outcome;
  }
  const std::uint64_t whole = size - size % Base::RecordSize;
  outcome.RecordsBefore = whole / Base::RecordSize;
  if (records.empty()) {
    ReleaseStops(saved);
    if (const int error = SystemIo::Close(handle); error != 0)
      outcome.Failure = SystemError(base, error);
    outcome.Done = outcome.Failure.empty();
    return outcome;
  }

  std::string piece;
  if (const int error = Base::ReadPiece(handle, size, piece); error != 0) {
    ReleaseStops(saved);
    outcome.Failure = SystemError(base, error);
    SystemIo::Close(handle);
    return outcome;
  }
  // The journal is on the disk before the first byte is appended, and goes
  // only once the last is: whatever ends this process, the base is then
  // either all of the import or, at the next use, none of it.
  int journal = -1;
  if (const int error = Base::BeginAppend(base, size, piece, journal); error != 0) {
    outcome.Failure = SystemError(Base::JournalName(base), error) + "; nothing written to " + base;
  } else {
    outcome.Failure = WriteRecords(handle, base, records, whole);
    if (outcome.Failure.empty()) {
      if (const int error = Base::EndAppend(base, journal); error != 0) {
        // The journal is closed by now; the cut back below still removes it.
        outcome.Failure = SystemError(Base::JournalName(base), error);
        journal = -1;
      }
    }
    if (!outcome.Failure.empty()) outcome.Failure += CutBack(handle, base, size, piece, journal);
  }
  ReleaseStops(saved);
  // The end is let go with the open file: a close never keeps a lock, where
  // an unlock that failed would.
  if (const int error = SystemIo::Close(handle); error != 0 && outcome.Failure.empty())
    outcome.Failure = SystemError(base, error);
  outcome.Done = outcome.Failure.empty();
  return outcome;
}

std::string UndoCutShortAppend(const std::string& base) {
  const Base::Rollback rollback = Base::RollBackAppend(base);
  if (rollback.Error != 0)
    return SystemError(base, rollback.Error) + ": an import cut short could not be undone (" +
           Base::JournalName(base) + " stays)";
  if (rollback.Cut)
    ReportError(base + ": an import cut short was undone; the base is back to its " +
                Plural(rollback.Size / Base::RecordSize, "record"));
  std::string notice;
  const Base::Status settled = Base::SettleCutShortSteps(base, Base::LogBeside(base), notice);
  if (Base::Failed(settled)) return settled.Detail;
  if (!notice.empty()) ReportError(notice);
  return {};
}

}  // namespace BaseTool
