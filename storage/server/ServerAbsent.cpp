// The server home in a build without the server client library: every
// operation fails with the same message.
#include "storage/server/ServerHome.h"

#include "os/ResultCodes.h"

namespace Storage::Server {

namespace {

Base::Status Unsupported() {
  return Base::Failure(Runtime::Code::DriveNotReady,
                 "this build has no server support (it was built without libpq; install "
                 "libpq-dev and build again)");
}

}  // namespace

bool ServerSupported() { return false; }

// Without the library to read it, nothing after the scheme is shown.
std::string ShownServerName(std::string_view uri) {
  const std::size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return "***";
  return std::string(uri.substr(0, scheme + 3)) + "***";
}

ServerHome OpenServerHome(std::string_view uri, Base::StopSignal stop) {
  ServerHome home;
  home.Link.Uri = std::string(uri);
  home.Link.Stop = stop;
  home.Shown = ShownServerName(uri);
  return home;
}

std::string ShownNameOf(const ServerHome& home) { return home.Shown; }
void Close(ServerHome&) {}
Base::Status Find(ServerHome&, std::uint16_t, Base::FoundPlane& found) { return found = {}, Unsupported(); }
Base::Status Count(ServerHome&, std::uint64_t& count) { return count = 0, Unsupported(); }
Base::Status Read(ServerHome&, std::uint64_t, std::size_t, std::vector<Base::RecordBytes>& records) {
  records.clear();
  return Unsupported();
}
Base::Status Add(ServerHome&, const Base::RecordBytes&) { return Unsupported(); }
Base::Status Ready(ServerHome&) { return Unsupported(); }
Base::Status Book(ServerHome&, std::int64_t, const Base::Passenger&, Base::Booking& booking) {
  booking = Base::Booking::SoldOut;
  return Unsupported();
}
Base::Status Cancel(ServerHome&) { return Base::Done(); }
Base::Status Create(ServerHome&, bool& created) { return created = false, Unsupported(); }
Base::Status Grant(ServerHome&, const std::string&) { return Unsupported(); }
Base::Status Shape(ServerHome&, Base::BaseShape& shape) { return shape = {}, Unsupported(); }
Base::Status Repair(ServerHome&, Base::RepairReport& report) { return report = {}, Unsupported(); }
Base::Status BeginSnapshot(ServerHome&) { return Unsupported(); }
void EndSnapshot(ServerHome&) {}
Base::Status ReadLog(ServerHome&, Base::LogCursor&, std::string& piece) { return piece.clear(), Unsupported(); }
Base::Status BeginLoad(ServerHome&, Base::LoadKind, Base::LoadReport& report) { return report = {}, Unsupported(); }
Base::Status LoadRecords(ServerHome&, std::string_view) { return Unsupported(); }
Base::Status LoadLog(ServerHome&, std::string_view) { return Unsupported(); }
Base::Status FinishLoad(ServerHome&) { return Unsupported(); }
void AbandonLoad(ServerHome&) {}

}  // namespace Storage::Server
