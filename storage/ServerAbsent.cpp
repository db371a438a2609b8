// The server home in a build without the server client library: every
// operation fails with the same message.
#include "storage/ServerBase.h"

#include "storage/IoResult.h"
#include "os/ResultCodes.h"
#include "storage/StopDetail.h"

namespace Base {

namespace {

void Unsupported() {
  Runtime::SetResult(Runtime::Code::DriveNotReady);
  Runtime::SetStopDetail(
      "this build has no server support (it was built without libpq; install libpq-dev and "
      "build again)");
}

}  // namespace

bool ServerSupported() { return false; }
void ConnectServer(ServerLink&) { Unsupported(); }
void DisconnectServer(ServerLink& link) { link.Connection = nullptr; }
std::uint64_t ServerRecordCount(ServerLink&) { return Unsupported(), 0; }
std::int64_t ServerFindPlane(ServerLink&, std::uint16_t) { return Unsupported(), -1; }
RecordBytes ServerReadRecord(ServerLink&, std::int64_t) { return Unsupported(), RecordBytes{}; }
std::vector<RecordBytes> ServerReadRecords(ServerLink&, std::int64_t, std::uint32_t) {
  return Unsupported(), std::vector<RecordBytes>{};
}
void ServerAppendRecord(ServerLink&, const RecordBytes&) { Unsupported(); }
BookingOutcome ServerBook(ServerLink&, std::int64_t, std::string_view) {
  return Unsupported(), BookingOutcome::Failed;
}
std::vector<std::string> ServerLogEntries(ServerLink&) {
  return Unsupported(), std::vector<std::string>{};
}
bool ServerCreateSchema(ServerLink&) { return Unsupported(), false; }
bool ServerLoad(ServerLink&, std::string_view, std::string_view) { return Unsupported(), false; }
std::uint64_t ServerAppendRecords(ServerLink&, std::string_view) { return Unsupported(), 0; }
void ServerDump(ServerLink&, std::vector<RecordBytes>& records, std::string& log) {
  records.clear();
  log.clear();
  Unsupported();
}

}  // namespace Base
