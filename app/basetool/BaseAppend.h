#pragma once
// Appending records to a base in one write, all or none.
#include <cstdint>
#include <string>
#include <string_view>

namespace BaseTool {

struct AppendOutcome {
  bool Done = false;
  std::uint64_t RecordsBefore = 0;  // whole records before the append
  std::string Failure;              // the message, when not Done
};

// Writes records (whole records, one after another) after the last whole
// record of the existing base, over a partial piece as the desk's appending
// does, and flushes them to the disk. A write that comes up short, or a flush
// that fails, leaves the base exactly as it was, partial piece and all.
AppendOutcome AppendRecords(const std::string& base, std::string_view records);

}  // namespace BaseTool
