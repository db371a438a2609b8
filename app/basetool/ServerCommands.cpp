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
#include "storage/FileHome.h"
#include "storage/ServerBase.h"
#include "storage/IoResult.h"
#include "storage/StopDetail.h"

namespace BaseTool {

namespace {

// Shared by the whole program run, so RunServerCheck empties it before use; ReadServerNumbers
// fills its caller's table instead.
NumberTable Numbers;

// The pending failure as one message, and cleared; empty when none.
std::string ServerFailure(const std::string& uri) {
  // Code and detail are both fetched before the test, so a detail left without a code cannot
  // attach itself to a later failure.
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

// What RunCopy carries from a reader to a writer, all of it in memory. Records is a whole multiple
// of RecordSize: ReadFileBase refuses anything else, and ReadServerBase appends complete records.
struct WholeBase {
  std::string Records;  // whole records, one after another
  std::string Log;      // the passenger log's bytes
};

bool ReadFileBase(const std::string& base, WholeBase& whole) {
  if (std::string failure; ReadWholeFile(base, FileKinds::Regular, whole.Records, failure) != 0) {
    ReportError(failure);
    return false;
  }
  // With 35-byte records, a file of 72 bytes leaves a piece of 2 and is refused, as the writers
  // take whole records.
  if (const std::size_t piece = whole.Records.size() % Base::RecordSize; piece != 0) {
    ReportError(base + ": a partial record of " + Plural(piece, "byte") + " at the end; " +
                "nothing copied (repair cuts it)");
    return false;
  }
  const std::string log = Base::LogBeside(base);
  std::string failure;
  // A base without a log beside it is valid: on ENOENT the log stays empty and the copy goes on.
  // Other errors stop it, or bookings would be lost silently.
  if (const int error = ReadWholeFile(log, FileKinds::Regular, whole.Log, failure);
      error != 0 && error != ENOENT) {
    ReportError(failure);
    return false;
  }
  return true;
}

// The link is closed before Failed is asked, so a failed dump leaves no connection open. The
// records are then joined into the same flat layout a base file has.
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

// Into files all or none, as the file home loads an empty base (see
// storage/CopyJournal.h): a copy cut short is undone by the next opening.
bool WriteFileBase(const std::string& base, const WholeBase& whole) {
  Base::FileHome home = Base::OpenFileHome(base, {});
  Base::LoadReport report;
  // Each step runs only while the status is good, so the first failure is the one reported, and
  // FinishLoad is reached only after both records and log went in.
  Base::Status status = Base::BeginLoad(home, Base::LoadKind::IntoEmpty, report);
  if (!Base::Failed(status)) status = Base::LoadRecords(home, whole.Records);
  if (!Base::Failed(status)) status = Base::LoadLog(home, whole.Log);
  if (!Base::Failed(status)) status = Base::FinishLoad(home);
  // Closed on success and failure alike; the status kept from the steps above decides the result.
  Base::Close(home);
  if (!Base::Failed(status)) return true;
  ReportError(status.Detail);
  return false;
}

// ServerLoad can end in three ways: loaded, a pending failure, or false with nothing pending,
// which means the destination was not empty.
bool WriteServerBase(const std::string& uri, const WholeBase& whole) {
  Base::ServerLink link{uri};
  const bool loaded = Base::ServerLoad(link, whole.Records, whole.Log);
  Base::DisconnectServer(link);
  // Asked before loaded is looked at, as a broken connection would otherwise be reported as a base
  // that already holds data.
  if (Failed(uri)) return false;
  if (!loaded) {
    ReportError(Base::ShownName(uri) +
                ": holds planes or bookings already; copy writes only into an empty base");
    return false;
  }
  return true;
}

// Reads the records for the commands that do not need the log. A failure is already reported on
// return; the caller must test failed before using the records, which may be incomplete.
std::vector<Base::RecordBytes> ServerRecords(const std::string& uri, bool& failed) {
  Base::ServerLink link{uri};
  std::vector<Base::RecordBytes> records;
  // ServerDump delivers the log along with the records; here it is dropped.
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
  // When the numbers are not wanted, the server is asked for the count alone: no records are
  // fetched and numbers is left as it was.
  if (!wanted) {
    Base::ServerLink link{uri};
    records = Base::ServerRecordCount(link);
    Base::DisconnectServer(link);
    return !Failed(uri);
  }
  const std::vector<Base::RecordBytes> all = ServerRecords(uri, failed);
  if (failed) return false;
  records = all.size();
  // Places are stored from 1, so 0 can mean a number not seen yet. If records 0 and 4 both have
  // number 7, FirstRecord[7] becomes 1 at the first and stays 1 at the second.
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
  // False with no failure pending means that a base is there already, which is left alone.
  if (!created) {
    ReportError(Base::ShownName(uri) + ": holds a base already; init creates only a new base");
    return Status::Failure;
  }
  WriteReport(Base::ShownName(uri) + ": created an empty base\n");
  return FinishOutput() ? Status::Success : Status::Failure;
}

// Fetches all records first, then checks each by itself and against the numbers before it. The
// exit status tells an unreadable base (2) from one with problems (1).
int RunServerCheck(const std::string& uri) {
  bool failed = false;
  const std::vector<Base::RecordBytes> records = ServerRecords(uri, failed);
  if (failed) return Status::Unreadable;
  const std::string name = Base::ShownName(uri);
  WriteReport(name + ": " + Plural(records.size(), "record") + "\n");
  // Numbers left by an earlier check would show up as repeats in this one.
  Numbers = NumberTable{};
  std::uint64_t problems = 0;
  std::string lines;
  for (std::size_t index = 0; index < records.size(); ++index) {
    const std::string where = name + ": " + RecordPlace(index);
    problems += RecordProblems(records[index], where, lines);
    problems += RepeatedNumber(Numbers, Base::DecodeRecord(records[index]).Number,
                               static_cast<std::uint32_t>(index), where, lines);
    // Written and cleared for each record, so the problem text held in memory does not grow with
    // the base.
    WriteReport(lines);
    lines.clear();
  }
  WriteReport(problems == 0 ? name + ": no problems\n" : name + ": " + Plural(problems, "problem") + "\n");
  // A report that could not be written is a failure even when the base has no problems.
  if (!FinishOutput()) return Status::Failure;
  return problems == 0 ? Status::Success : Status::Failure;
}

// Changes nothing; the records are still read, which gives the count and makes an unreachable base
// a failure.
int RunServerRepair(const std::string& uri) {
  bool failed = false;
  const std::vector<Base::RecordBytes> records = ServerRecords(uri, failed);
  if (failed) return Status::Failure;
  // The server keeps whole records only: there is never a piece to cut.
  WriteReport(Base::ShownName(uri) + ": " + Plural(records.size(), "record") +
           ", nothing to repair\n");
  return FinishOutput() ? Status::Success : Status::Failure;
}

// The records are all in memory before the first byte goes out, so a failed read leaves no
// half-written export.
int RunServerExport(const std::string& uri, Format format) {
  bool failed = false;
  const std::vector<Base::RecordBytes> records = ServerRecords(uri, failed);
  if (failed) return Status::Failure;
  JsonArrayOut array;
  // The CSV header or the opening of the array is written before the loop, so an empty base still
  // gives a complete document.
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

// Nothing is printed here: the failure text goes back in the outcome for the caller to report.
// RecordsBefore has a meaning only when Done is true.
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
  // Joined in the order the server returns them, the entries form one run of log bytes, which
  // ListBookings reads like a log file's.
  for (const std::string& entry : Base::ServerLogEntries(link)) log.append(entry);
  Base::DisconnectServer(link);
  // Checked before listing, so a log that was cut off by a failure is not shown as if it were
  // complete.
  if (Failed(uri)) return Status::Failure;
  return ListBookings(Base::ShownName(uri), log, format);
}

// The name of each end picks its reader or writer, so all four pairings of file and server work.
// The source is read completely before the destination is opened; a source that fails leaves the
// destination untouched.
int RunCopy(const std::string& source, const std::string& destination) {
  WholeBase whole;
  const bool read = Base::IsServerName(source) ? ReadServerBase(source, whole)
                                               : ReadFileBase(source, whole);
  if (!read) return Status::Failure;
  const bool written = Base::IsServerName(destination) ? WriteServerBase(destination, whole)
                                                       : WriteFileBase(destination, whole);
  if (!written) return Status::Failure;
  // The division is exact, as Records holds whole records: 70 bytes of 35-byte records are
  // reported as 2.
  WriteReport(Base::ShownName(destination) + ": copied " +
           Plural(whole.Records.size() / Base::RecordSize, "record") + " and " +
           Plural(whole.Log.size(), "byte") + " of passenger log from " +
           Base::ShownName(source) + "\n");
  return FinishOutput() ? Status::Success : Status::Failure;
}

}  // namespace BaseTool
