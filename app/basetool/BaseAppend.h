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
// does, and flushes them to the disk: all or none. The base's rollback journal
// (BASE-journal) stands from before the first byte until after the flush, so
// a kill or a power cut is undone at the next use of the base. A write that
// comes up short, a flush that fails, or SIGINT, SIGTERM or SIGHUP during the
// append puts the base back at once as it was before.
AppendOutcome AppendRecords(const std::string& base, std::string_view records);

// Undoes an append that a kill or a power cut left (its journal), saying so
// on standard error. The failure's message, or empty.
std::string UndoCutShortAppend(const std::string& base);

}  // namespace BaseTool
