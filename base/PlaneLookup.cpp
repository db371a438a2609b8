/*
 * Asks for a plane number, reports a miss, and reads one record by its index.
 */
#include "base/PlaneLookup.h"

#include "base/BaseFile.h"
#include "runtime/KeyboardEntry.h"
#include "runtime/RunTimeStop.h"
#include "runtime/TextOutput.h"

namespace Base {

std::uint16_t AskPlaneNumber() {
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
  Runtime::WriteText("Enter plane number: ");
  Runtime::CheckIo();
  const std::int32_t number = Runtime::ReadNumber();
  Runtime::CheckIo();
  // Keeps the low 16 bits: 65537 becomes 1 and -1 becomes 65535.
  return static_cast<std::uint16_t>(number & 0xffff);
}

void WriteNoSuchPlane() {
  Runtime::WriteText("Sorry, no such plane");
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
}

// Leaves BaseFile open for the caller to close, positioned past the record, so writing it back
// needs a new seek.
RecordBytes OpenAtPlane(std::uint64_t index) {
  OpenBase(BaseFile);
  Runtime::CheckIo();
  SeekRecord(BaseFile, index);
  Runtime::CheckIo();
  RecordBytes bytes{};
  ReadRecord(BaseFile, bytes);
  Runtime::CheckIo();
  return bytes;
}

}  // namespace Base
