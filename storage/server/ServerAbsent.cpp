// The server home in a build without the server client library: every
// operation fails with the same message.
#include "storage/server/ServerHome.h"


namespace Storage::Server {

namespace {

// The one failure that every refusing operation below returns, so its cause and its advice are
// kept in one place.
Storage::Status Unsupported() {
  return Storage::Failure(Storage::Cause::Unreachable,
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

}  // namespace Storage::Server

// The server kind's operations (Home.h).
namespace Storage {

using namespace Storage::Server;

template <>
bool Supported(const ServerHome&) {
  return false;
}
template <>
std::string ShownName(const ServerHome& home) { return home.Shown; }
template <>
void LimitWaits(ServerHome&, Storage::WaitLimit) {}
// Succeeds, unlike most operations here: there is nothing to recover, and the first operation that
// needs the base brings the failure. The notice is emptied so that no older text is shown.
template <>
Storage::Status RecoverBase(ServerHome&, std::string& notice) {
  notice.clear();
  return Storage::Done();
}
template <>
void CloseHome(ServerHome&) {}
template <>
Storage::Status FindPlane(ServerHome&, std::uint16_t, Storage::FoundPlane& found) {
  // The comma resets found before the failure is returned, so the caller never keeps a plane from
  // an earlier call. The other one-line operations with a result do the same.
  return found = {}, Unsupported();
}
template <>
Storage::Status CountRecords(ServerHome&, std::uint64_t& count) { return count = 0, Unsupported(); }
template <>
Storage::Status ReadRecords(ServerHome&, std::uint64_t, std::size_t,
                            std::vector<Storage::RecordBytes>& records) {
  records.clear();
  return Unsupported();
}
template <>
Storage::Status AddPlane(ServerHome&, const Storage::RecordBytes&) { return Unsupported(); }
template <>
Storage::Status ReadyToBook(ServerHome&) { return Unsupported(); }
template <>
Storage::Status Book(ServerHome&, std::int64_t, const Storage::Passenger&, Storage::Booking& booking) {
  // Set although the call fails, so that a caller looking at booking alone cannot take it for a
  // seat sold.
  booking = Storage::Booking::SoldOut;
  return Unsupported();
}
// Book never sells a seat in this build, so there is nothing to take back and success is the true
// answer.
template <>
Storage::Status CancelBooking(ServerHome&) { return Storage::Done(); }
template <>
Storage::Status CreateBase(ServerHome&, bool& created) { return created = false, Unsupported(); }
template <>
Storage::Status GrantClerk(ServerHome&, const std::string&) { return Unsupported(); }
template <>
Storage::Status ShapeOf(ServerHome&, Storage::BaseShape& shape) { return shape = {}, Unsupported(); }
template <>
Storage::Status RepairBase(ServerHome&, Storage::RepairReport& report) { return report = {}, Unsupported(); }
template <>
Storage::Status BeginSnapshot(ServerHome&) { return Unsupported(); }
// BeginSnapshot always fails here, so no snapshot can be open.
template <>
void EndSnapshot(ServerHome&) {}
template <>
Storage::Status ReadLog(ServerHome&, Storage::LogCursor&, std::string& piece) {
  // An empty piece otherwise means the end of the log, so the status has to be looked at first.
  // The cursor is left where it was.
  return piece.clear(), Unsupported();
}
template <>
Storage::Status BeginLoad(ServerHome&, Storage::LoadKind, Storage::LoadReport& report) {
  return report = {}, Unsupported();
}
template <>
Storage::Status LoadRecords(ServerHome&, std::string_view) { return Unsupported(); }
template <>
Storage::Status LoadLog(ServerHome&, std::string_view) { return Unsupported(); }
template <>
Storage::Status FinishLoad(ServerHome&) { return Unsupported(); }
template <>
void AbandonLoad(ServerHome&) {}

}  // namespace Storage
