// The server home in a build without the server client library: every
// operation fails with the same message.
#include "storage/ServerHome.h"

#include "os/ResultCodes.h"

namespace Base {

namespace {

// DriveNotReady is also the code the libpq build gives for a server it cannot reach, so only the
// message tells the two cases apart.
Status Unsupported() {
  return Failure(Runtime::Code::DriveNotReady,
                 "this build has no server support (it was built without libpq; install "
                 "libpq-dev and build again)");
}

}  // namespace

// ServerBase.cpp defines the same function returning true, so a program links one of the two
// files, not both.
bool ServerSupported() { return false; }

// Without the library to read it, nothing after the scheme is shown.
std::string ShownServerName(std::string_view uri) {
  const std::size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return "***";
  return std::string(uri.substr(0, scheme + 3)) + "***";
}

// Opening cannot report a failure: it contacts nothing, and the missing support shows at the first
// operation that returns a Status.
ServerHome OpenServerHome(std::string_view uri, StopSignal stop) {
  ServerHome home;
  home.Link.Uri = std::string(uri);
  home.Link.Stop = stop;
  home.Shown = ShownServerName(uri);
  return home;
}

std::string ShownNameOf(const ServerHome& home) { return home.Shown; }
void Close(ServerHome&) {}
// The comma runs the reset first and then returns the failure, so no result of an earlier call
// stays in the caller's variable.
Status Find(ServerHome&, std::uint16_t, FoundPlane& found) { return found = {}, Unsupported(); }
Status Count(ServerHome&, std::uint64_t& count) { return count = 0, Unsupported(); }
Status Read(ServerHome&, std::uint64_t, std::size_t, std::vector<RecordBytes>& records) {
  records.clear();
  return Unsupported();
}
Status Add(ServerHome&, const RecordBytes&) { return Unsupported(); }
Status Ready(ServerHome&) { return Unsupported(); }
Status Book(ServerHome&, std::int64_t, const Passenger&, Booking& booking) {
  // SoldOut is just the value for not booked; the failed Status is what counts.
  booking = Booking::SoldOut;
  return Unsupported();
}
// Succeeds, unlike its neighbours: Book and BeginLoad fail here, so nothing is under way to undo.
Status Cancel(ServerHome&) { return Done(); }
Status Create(ServerHome&, bool& created) { return created = false, Unsupported(); }
Status Shape(ServerHome&, BaseShape& shape) { return shape = {}, Unsupported(); }
Status Repair(ServerHome&, RepairReport& report) { return report = {}, Unsupported(); }
Status BeginSnapshot(ServerHome&) { return Unsupported(); }
void EndSnapshot(ServerHome&) {}
// The cursor stays where it was.
Status ReadLog(ServerHome&, LogCursor&, std::string& piece) { return piece.clear(), Unsupported(); }
Status BeginLoad(ServerHome&, LoadKind, LoadReport& report) { return report = {}, Unsupported(); }
Status LoadRecords(ServerHome&, std::string_view) { return Unsupported(); }
Status LoadLog(ServerHome&, std::string_view) { return Unsupported(); }
Status FinishLoad(ServerHome&) { return Unsupported(); }
void AbandonLoad(ServerHome&) {}

}  // namespace Base
