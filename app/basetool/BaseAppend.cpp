#include "app/basetool/BaseAppend.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/basetool/ToolOutput.h"
#include "base/PlaneRecord.h"

namespace BaseTool {

namespace {

// How many bytes went out; error is 0 when the write stopped short without
// one (a full disk can do that).
std::size_t WriteAt(int handle, std::string_view bytes, std::uint64_t offset, int& error) {
  std::size_t written = 0;
  error = 0;
  while (written < bytes.size()) {
    const ssize_t put = pwrite(handle, bytes.data() + written, bytes.size() - written,
                               static_cast<off_t>(offset + written));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) error = errno;
    if (put <= 0) break;
    written += static_cast<std::size_t>(put);
  }
  return written;
}

std::string CutBack(int handle, const std::string& base, std::uint64_t whole) {
  if (ftruncate(handle, static_cast<off_t>(whole)) != 0)
    return "; cutting it back failed too: " + SystemError(base, errno) + "; run repair";
  return "; the base is cut back to its " + Plural(whole / Base::RecordSize, "record");
}

}  // namespace

AppendOutcome AppendRecords(const std::string& base, std::string_view records) {
  AppendOutcome outcome;
  const int handle = open(base.c_str(), O_RDWR | O_CLOEXEC);
  if (handle < 0) {
    outcome.Failure = SystemError(base, errno);
    return outcome;
  }
  struct stat status;
  if (fstat(handle, &status) != 0) {
    outcome.Failure = SystemError(base, errno);
    close(handle);
    return outcome;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t whole = size - size % Base::RecordSize;
  outcome.RecordsBefore = whole / Base::RecordSize;

  int error = 0;
  const std::size_t written = WriteAt(handle, records, whole, error);
  if (written < records.size()) {
    outcome.Failure = base + ": the write came up short, " + std::to_string(written) + " of " +
                      Plural(records.size(), "byte") + " (" +
                      (error == 0 ? "disk full" : std::strerror(error)) + ")" +
                      CutBack(handle, base, whole);
  } else if (fsync(handle) != 0) {
    outcome.Failure = SystemError(base, errno) + CutBack(handle, base, whole);
  }
  if (close(handle) != 0 && outcome.Failure.empty()) outcome.Failure = SystemError(base, errno);
  outcome.Done = outcome.Failure.empty();
  return outcome;
}

}  // namespace BaseTool
