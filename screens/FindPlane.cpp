#include "screens/FindPlane.h"

#include "screens/DeskHome.h"
#include "console/Console.h"
#include "screens/RunTimeStop.h"

namespace Base {

void OpenBaseAtEnd(BaseFileState& file) {
  OpenBase(file);
  Runtime::CheckIo();
  const std::uint64_t count = RecordCount(file);
  Runtime::CheckIo();
  SeekRecord(file, count);
  Runtime::CheckIo();
}

std::int64_t FindPlane(std::uint16_t number) {
  if (Home.Kind == HomeKind::Server) {
    // One lookup in the number's index.
    const std::int64_t position = ServerFindPlane(Home.Server, number);
    Console::EndOnBreak();
    Runtime::CheckIo();
    return position;
  }
  OpenBase(BaseFile);
  Runtime::CheckIo();
  // The records in order up to the first match, looked at in the read buffer
  // itself: a search costs about as much as reading the file once.
  const std::int64_t index = FindRecordNumber(BaseFile, number);
  Runtime::CheckIo();
  CloseBase(BaseFile);
  Runtime::CheckIo();
  return index;
}

}  // namespace Base
