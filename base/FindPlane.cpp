/*
 * Searches the base front to back for a plane number, and can also open a file positioned after
 * its last record.
 */
#include "base/FindPlane.h"

#include "runtime/RunTimeStop.h"

namespace Base {

void OpenBaseAtEnd(BaseFileState& file) {
  OpenBase(file);
  Runtime::CheckIo();
  const std::uint32_t count = RecordCount(file);
  Runtime::CheckIo();
  SeekRecord(file, static_cast<std::int32_t>(count));
  Runtime::CheckIo();
}

std::int32_t FindPlane(std::uint16_t number) {
  std::int32_t index = -1;
  OpenBase(BaseFile);
  Runtime::CheckIo();
  bool found = false;
  for (;;) {
    const bool end = AtEnd(BaseFile);
    Runtime::CheckIo();
    // Tested before the next read, so index stays on the first match.
    if (end || found) break;
    ++index;
    PlaneRecord record;
    ReadRecord(BaseFile, record);
    Runtime::CheckIo();
    found = record.Number == number;
  }
  CloseBase(BaseFile);
  Runtime::CheckIo();
  // After a miss index holds the last record read, so found decides.
  return found ? index : -1;
}

}  // namespace Base
