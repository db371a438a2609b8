// The server home in a build without the server client library: every
// operation fails with the same message.
#include "storage/server/ServerHome.h"


namespace Storage::Server {

namespace {

Base::Status Unsupported() {
  return Base::Failure(Base::Cause::Unreachable,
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

}  // namespace Storage::Server

// The server kind's operations (Home.h).
namespace Base {

using namespace Storage::Server;

template <>
bool Supported(const ServerHome&) {
  return false;
}
template <>
std::string ShownName(const ServerHome& home) { return home.Shown; }
template <>
void LimitWaits(ServerHome&, Base::WaitLimit) {}
template <>
Base::Status RecoverBase(ServerHome&, std::string& notice) {
  notice.clear();
  return Base::Done();
}
template <>
void CloseHome(ServerHome&) {}
template <>
Base::Status FindPlane(ServerHome&, std::uint16_t, Base::FoundPlane& found) { return found = {}, Unsupported(); }
template <>
Base::Status CountRecords(ServerHome&, std::uint64_t& count) { return count = 0, Unsupported(); }
template <>
Base::Status ReadRecords(ServerHome&, std::uint64_t, std::size_t, std::vector<Base::RecordBytes>& records) {
  records.clear();
  return Unsupported();
}
template <>
Base::Status AddPlane(ServerHome&, const Base::RecordBytes&) { return Unsupported(); }
template <>
Base::Status ReadyToBook(ServerHome&) { return Unsupported(); }
template <>
Base::Status Book(ServerHome&, std::int64_t, const Base::Passenger&, Base::Booking& booking) {
  booking = Base::Booking::SoldOut;
  return Unsupported();
}
template <>
Base::Status CancelBooking(ServerHome&) { return Base::Done(); }
template <>
Base::Status CreateBase(ServerHome&, bool& created) { return created = false, Unsupported(); }
template <>
Base::Status GrantClerk(ServerHome&, const std::string&) { return Unsupported(); }
template <>
Base::Status ShapeOf(ServerHome&, Base::BaseShape& shape) { return shape = {}, Unsupported(); }
template <>
Base::Status RepairBase(ServerHome&, Base::RepairReport& report) { return report = {}, Unsupported(); }
template <>
Base::Status BeginSnapshot(ServerHome&) { return Unsupported(); }
template <>
void EndSnapshot(ServerHome&) {}
template <>
Base::Status ReadLog(ServerHome&, Base::LogCursor&, std::string& piece) { return piece.clear(), Unsupported(); }
template <>
Base::Status BeginLoad(ServerHome&, Base::LoadKind, Base::LoadReport& report) { return report = {}, Unsupported(); }
template <>
Base::Status LoadRecords(ServerHome&, std::string_view) { return Unsupported(); }
template <>
Base::Status LoadLog(ServerHome&, std::string_view) { return Unsupported(); }
template <>
Base::Status FinishLoad(ServerHome&) { return Unsupported(); }
template <>
void AbandonLoad(ServerHome&) {}

}  // namespace Base
