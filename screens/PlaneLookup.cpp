/*
 * Asks for a plane number and fetches a plane's record by its index, from the server or from the
 * base file. Each console or storage step is followed by a check that stops the program on a
 * pending result.
 */
#include "screens/PlaneLookup.h"

#include "storage/BaseFile.h"
#include "screens/DeskHome.h"
#include "console/Console.h"
#include "screens/KeyboardEntry.h"
#include "screens/RunTimeStop.h"
#include "screens/TextOutput.h"

namespace Base {

std::uint16_t AskPlaneNumber() {
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
  Runtime::WriteText("Enter plane number: ");
  Runtime::CheckIo();
  const std::int32_t number = Runtime::ReadNumber();
  Runtime::CheckIo();
  // Numbers outside 16 bits wrap: 65537 becomes 1.
  return static_cast<std::uint16_t>(number & 0xffff);
}

void WriteNoSuchPlane() {
  Runtime::WriteText("Sorry, no such plane");
  Runtime::WriteLineEnd();
  Runtime::CheckIo();
}

RecordBytes OpenAtPlane(std::uint64_t index) {
  if (Home.Kind == HomeKind::Server) {
    const RecordBytes bytes = ServerReadRecord(Home.Server, static_cast<std::int64_t>(index));
    Console::EndOnBreak();
    Runtime::CheckIo();
    // Only the server branch fills Home.Shown; the file branch leaves it as it was.
    Home.Shown = {static_cast<std::int64_t>(index), bytes};
    return bytes;
  }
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
