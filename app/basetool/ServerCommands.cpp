// The commands on a base held by a database server, and copy, which moves a
// whole base and its log between any two homes.
#include "app/basetool/ServerCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/basetool/BaseCheck.h"
#include "app/basetool/JsonLines.h"
#include "app/basetool/PlaneExport.h"
#include "app/basetool/ToolOutput.h"
#include "app/basetool/WholeFile.h"
#include "os/SystemIo.h"
#include "storage/BaseHome.h"
#include "storage/ServerBase.h"
#include "storage/IoResult.h"
#include "storage/StopDetail.h"

namespace BaseTool {

namespace {

NumberTable Numbers;

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The pending failure as one message, and cleared; empty when none.
std::string ServerFailure(const std::string& uri) {
  const std::uint16_t code = Runtime::IoResult();
  std::string detail = Runtime::TakeStopDetail();
  if (code == 0) return {};
  if (detail.empty()) detail = "failed (result " + std::to_string(code) + ")";
  return Base::ShownName(uri) + ": " + detail;
}

// Reports a pending failure; true when there was one.
bool Failed(const std::string& uri) {
  const std::string failure = ServerFailure(uri);
  if (failure.empty()) return false;
  ReportError(failure);
  return true;
}

struct WholeBase {
  std::string Records;  // whole records, one after another
  std::string Log;      // the passenger log's bytes
};

bool ReadFileBase(const std::string& base, WholeBase& whole) {
  if (std::string failure; ReadWholeFile(base, FileKinds::Regular, whole.Records, failure) != 0) {
    ReportError(failure);
    return false;
  }
  if (const std::size_t piece = whole.Records.size() % Base::RecordSize; piece != 0) {
    ReportError(base + ": a partial record of " + Plural(piece, "byte") + " at the end; " +
                "nothing copied (repair cuts it)");
    return false;
  }
  const std::string log = Base::LogBeside(base);
  std::string failure;
  if (const int error = ReadWholeFile(log, FileKinds::Regular, whole.Log, failure);
      error != 0 && error != ENOENT) {
    ReportError(failure);
    return false;
  }
  return true;
}

bool ReadServerBase(const std::string& uri, WholeBase& whole) {
  Base::ServerLink link{uri};
  std::vector<Base::RecordBytes> records;
  Base::ServerDump(link, records, whole.Log);
  Base::DisconnectServer(link);
  if (Failed(uri)) return false;
  whole.Records.reserve(records.size() * Base::RecordSize);
  for (const Base::RecordBytes& record : records)
    whole.Records.append(reinterpret_cast<const char*>(record.data()), record.size());
  return true;
}

// The state of a file before copy writes it.
enum class Before { Missing, Empty };

// "" when the file is missing or empty (which, in before); otherwise a
// message refusing it.
std::string Occupied(const std::string& path, Before& before) {
  struct stat status;
  before = Before::Missing;
  if (stat(path.c_str(), &status) != 0) return errno == ENOENT ? "" : SystemError(path, errno);
  if (S_ISDIR(status.st_mode)) return path + ": is a folder";
  if (status.st_size != 0) return path + ": is not empty; copy writes only into an empty base";
  before = Before::Empty;
  return {};
}

// True when the file holds exactly these bytes (not none).
bool Holds(const std::string& path, std::string_view bytes) {
  std::string held;
  std::string failure;
  return !bytes.empty() && ReadWholeFile(path, FileKinds::Regular, held, failure) == 0 &&
         held == bytes;
}

// A new file beside path holding the bytes, flushed; its name, or "" after
// reporting the failure.
std::string WriteBeside(const std::string& path, std::string_view bytes) {
  std::string temporary = path + ".copy-XXXXXX";
  const SystemIo::Opened opened = SystemIo::OpenTemporary(temporary);
  if (opened.Error != 0) {
    ReportError(SystemError(temporary, opened.Error));
    return {};
  }
  int error = fchmod(opened.Handle, 0666 & ~CurrentUmask()) == 0 ? 0 : errno;
  if (error == 0) error = SystemIo::WriteAll(opened.Handle, bytes).Error;
  if (error == 0) error = SystemIo::Sync(opened.Handle);
  if (const int closed = SystemIo::Close(opened.Handle); error == 0) error = closed;
  if (error != 0) {
    SystemIo::Unlink(temporary.c_str());
    ReportError(SystemError(path, error));
    return {};
  }
  return temporary;
}

// Takes back the log that this copy put in place: removed, or empty again
// where an empty one was; then the folder flushed. Reports a failure.
void TakeLogBack(const std::string& log, Before before) {
  int error = 0;
  if (before == Before::Empty) {
    const SystemIo::Opened opened = SystemIo::Open(log.c_str(), O_WRONLY);
    error = opened.Error;
    if (error == 0) error = SystemIo::Truncate(opened.Handle, 0);
    if (error == 0) error = SystemIo::Sync(opened.Handle);
    if (opened.Error == 0)
      if (const int closed = SystemIo::Close(opened.Handle); error == 0) error = closed;
  } else {
    error = SystemIo::Unlink(log.c_str());
  }
  if (error == 0) error = SystemIo::SyncFolderOf(log);
  if (error != 0)
    ReportError(SystemError(log, error) + "; the copied log could not be taken back");
}

// The log goes in first and the base last, each under a temporary name
// first, flushed, then renamed, and the folder flushed after each rename,
// so the base's arrival marks a finished copy. A failure takes the log back
// again. What a crash can leave: temporary files NAME.copy-XXXXXX beside
// the destination (nothing reads them), or, between the two renames, the
// whole log without its base. The other order would be worse: a base
// without its log looks finished, and the desk would start a new log with
// the copied bookings silently gone. A log that already holds exactly the
// bytes being copied is taken for such a leftover, so the same copy run
// again finishes the work instead of refusing it.
bool WriteFileBase(const std::string& base, const WholeBase& whole) {
  const std::string log = Base::LogBeside(base);
  Before baseBefore = Before::Missing;
  Before logBefore = Before::Missing;
  if (const std::string refusal = Occupied(base, baseBefore); !refusal.empty()) {
    ReportError(refusal);
    return false;
  }
  bool logThere = false;
  if (const std::string refusal = Occupied(log, logBefore); !refusal.empty()) {
    logThere = Holds(log, whole.Log);
    if (!logThere) {
      ReportError(refusal);
      return false;
    }
  }
  std::string logCopy;
  if (!whole.Log.empty() && !logThere) {
    logCopy = WriteBeside(log, whole.Log);
    if (logCopy.empty()) return false;
  }
  const std::string baseCopy = WriteBeside(base, whole.Records);
  if (baseCopy.empty()) {
    if (!logCopy.empty()) SystemIo::Unlink(logCopy.c_str());
    return false;
  }
  if (!logCopy.empty()) {
    if (const int error = SystemIo::Rename(logCopy.c_str(), log.c_str()); error != 0) {
      ReportError(SystemError(log, error));
      SystemIo::Unlink(logCopy.c_str());
      SystemIo::Unlink(baseCopy.c_str());
      return false;
    }
    // The log must be on the disk before the base can be.
    if (const int error = SystemIo::SyncFolderOf(log); error != 0) {
      ReportError(SystemError(log, error));
      SystemIo::Unlink(baseCopy.c_str());
      TakeLogBack(log, logBefore);
      return false;
    }
  }
  if (const int error = SystemIo::Rename(baseCopy.c_str(), base.c_str()); error != 0) {
    ReportError(SystemError(base, error));
    SystemIo::Unlink(baseCopy.c_str());
    if (!logCopy.empty()) TakeLogBack(log, logBefore);
    return false;
  }
  if (const int error = SystemIo::SyncFolderOf(base); error != 0) {
    ReportError(SystemError(base, error) + "; the copy is in place but may not survive a power cut");
    return false;
  }
  return true;
}

bool WriteServerBase(const std::string& uri, const WholeBase& whole) {
  Base::ServerLink link{uri};
  const bool loaded = Base::ServerLoad(link, whole.Records, whole.Log);
  Base::DisconnectServer(link);
  if (Failed(uri)) return false;
  if (!loaded) {
    ReportError(Base::ShownName(uri) +
                ": holds planes or bookings already; copy writes only into an empty base");
    return false;
  }
  return true;
}

std::vector<Base::RecordBytes> ServerRecords(const std::string& uri, bool& failed) {
  Base::ServerLink link{uri};
  std::vector<Base::RecordBytes> records;
  std::string log;
  Base::ServerDump(link, records, log);
  Base::DisconnectServer(link);
  failed = Failed(uri);
  return records;
}

}  // namespace

bool ReadServerNumbers(const std::string& uri, bool wanted, NumberTable& numbers,
                       std::uint64_t& records) {
  bool failed = false;
  if (!wanted) {
    Base::ServerLink link{uri};
    records = Base::ServerRecordCount(link);
    Base::DisconnectServer(link);
    return !Failed(uri);
  }
  const std::vector<Base::RecordBytes> all = ServerRecords(uri, failed);
  if (failed) return false;
  records = all.size();
  for (std::uint64_t index = 0; index < records; ++index)
    if (std::uint64_t& first = numbers.FirstRecord[Base::DecodeRecord(all[index]).Number]; first == 0)
      first = index + 1;
  return true;
}

int RunServerInit(const std::string& uri) {
  Base::ServerLink link{uri};
  const bool created = Base::ServerCreateSchema(link);
  Base::DisconnectServer(link);
  if (Failed(uri)) return Status::Failure;
  if (!created) {
    ReportError(Base::ShownName(uri) + ": holds a base already; init creates only a new base");
    return Status::Failure;
  }
  WriteReport(Base::ShownName(uri) + ": created an empty base\n");
  return FinishOutput() ? Status::Success : Status::Failure;
}

int RunServerCheck(const std::string& uri) {
  bool failed = false;
  const std::vector<Base::RecordBytes> records = ServerRecords(uri, failed);
  if (failed) return Status::Unreadable;
  const std::string name = Base::ShownName(uri);
  WriteReport(name + ": " + Plural(records.size(), "record") + "\n");
  Numbers = NumberTable{};
  std::uint64_t problems = 0;
  std::string lines;
  for (std::size_t index = 0; index < records.size(); ++index) {
    const std::string where = name + ": " + RecordPlace(index);
    problems += RecordProblems(records[index], where, lines);
    problems += RepeatedNumber(Numbers, Base::DecodeRecord(records[index]).Number,
                               static_cast<std::uint32_t>(index), where, lines);
    WriteReport(lines);
    lines.clear();
  }
  WriteReport(problems == 0 ? name + ": no problems\n" : name + ": " + Plural(problems, "problem") + "\n");
  if (!FinishOutput()) return Status::Failure;
  return problems == 0 ? Status::Success : Status::Failure;
}

int RunServerRepair(const std::string& uri) {
  bool failed = false;
  const std::vector<Base::RecordBytes> records = ServerRecords(uri, failed);
  if (failed) return Status::Failure;
  // The server keeps whole records only: there is never a piece to cut.
  WriteReport(Base::ShownName(uri) + ": " + Plural(records.size(), "record") +
           ", nothing to repair\n");
  return FinishOutput() ? Status::Success : Status::Failure;
}

int RunServerExport(const std::string& uri, Format format) {
  bool failed = false;
  const std::vector<Base::RecordBytes> records = ServerRecords(uri, failed);
  if (failed) return Status::Failure;
  JsonArrayOut array;
  if (format == Format::Csv)
    WriteOut(PlaneCsvHeader());
  else
    BeginJsonArray(array);
  for (const Base::RecordBytes& bytes : records) {
    const Base::PlaneRecord record = Base::DecodeRecord(bytes);
    if (format == Format::Csv)
      WriteOut(PlaneCsvRow(record));
    else
      WriteJsonElement(array, PlaneJson(record));
  }
  if (format == Format::Json) EndJsonArray(array);
  return FinishOutput() ? Status::Success : Status::Failure;
}

AppendOutcome AppendToServer(const std::string& uri, std::string_view records) {
  AppendOutcome outcome;
  Base::ServerLink link{uri};
  outcome.RecordsBefore = Base::ServerAppendRecords(link, records);
  Base::DisconnectServer(link);
  outcome.Failure = ServerFailure(uri);
  outcome.Done = outcome.Failure.empty();
  return outcome;
}

int RunServerBookings(const std::string& uri, Format format) {
  Base::ServerLink link{uri};
  std::string log;
  for (const std::string& entry : Base::ServerLogEntries(link)) log.append(entry);
  Base::DisconnectServer(link);
  if (Failed(uri)) return Status::Failure;
  return ListBookings(Base::ShownName(uri), log, format);
}

int RunCopy(const std::string& source, const std::string& destination) {
  WholeBase whole;
  const bool read = Base::IsServerName(source) ? ReadServerBase(source, whole)
                                               : ReadFileBase(source, whole);
  if (!read) return Status::Failure;
  const bool written = Base::IsServerName(destination) ? WriteServerBase(destination, whole)
                                                       : WriteFileBase(destination, whole);
  if (!written) return Status::Failure;
  WriteReport(Base::ShownName(destination) + ": copied " +
           Plural(whole.Records.size() / Base::RecordSize, "record") + " and " +
           Plural(whole.Log.size(), "byte") + " of passenger log from " +
           Base::ShownName(source) + "\n");
  return FinishOutput() ? Status::Success : Status::Failure;
}

}  // namespace BaseTool
