#include "storage/Home.h"

#include <algorithm>
#include <iterator>

// The one visit per operation: each home's function of the same name, picked
// by overload on the home's type.
namespace Base {

namespace {

// The client library's connection keywords (libpq 15's).
constexpr std::string_view ConnectionKeywords[] = {
    "application_name", "channel_binding", "client_encoding", "connect_timeout", "dbname",
    "fallback_application_name", "gssencmode", "gsslib", "host", "hostaddr", "keepalives",
    "keepalives_count", "keepalives_idle", "keepalives_interval", "krbsrvname", "options",
    "passfile", "password", "port", "replication", "requirepeer", "service", "ssl_max_protocol_version",
    "ssl_min_protocol_version", "sslcert", "sslcompression", "sslcrl", "sslcrldir", "sslkey",
    "sslmode", "sslpassword", "sslrootcert", "sslsni", "target_session_attrs", "tcp_user_timeout",
    "user"};

constexpr std::string_view Blanks = " \t\n\r\f\v";

// A postgresql:// or postgres:// URI names a server's base, and so does a
// key=value connection string as the client library takes one (its first
// word one of the library's keys, then '='): taken for a file's name, it
// would be echoed, password and all, in "No such file or directory".
bool NamesServer(std::string_view name) {
  if (name.starts_with("postgresql://") || name.starts_with("postgres://")) return true;
  const std::size_t key = name.find_first_not_of(Blanks);
  if (key == std::string_view::npos) return false;
  const std::size_t end = name.find_first_of("=", key);
  if (end == std::string_view::npos) return false;
  std::string_view word = name.substr(key, end - key);
  word = word.substr(0, word.find_last_not_of(Blanks) + 1);
  return std::find(std::begin(ConnectionKeywords), std::end(ConnectionKeywords), word) !=
         std::end(ConnectionKeywords);
}

bool SupportedHere(const FileHome&) { return true; }
bool SupportedHere(const Storage::Server::ServerHome&) { return Storage::Server::ServerSupported(); }

}  // namespace

Home OpenHome(std::string_view name, StopSignal stop) {
  if (NamesServer(name)) return Storage::Server::OpenServerHome(name, stop);
  return OpenFileHome(name, stop);
}

Home OpenHomeOfLog(std::string_view name, StopSignal stop) {
  if (NamesServer(name)) return Storage::Server::OpenServerHome(name, stop);
  return OpenFileLog(name, stop);
}

Home OpenBaseOfLog(std::string_view name, StopSignal stop) {
  if (NamesServer(name)) return Storage::Server::OpenServerHome(name, stop);
  const std::size_t slash = name.rfind('/');
  const std::string folder(slash == std::string_view::npos ? "" : name.substr(0, slash + 1));
  return OpenFileHome(folder + BaseFileName, stop);
}


bool Supported(const Home& home) {
  return std::visit([](const auto& h) { return SupportedHere(h); }, home);
}

std::string ShownName(const Home& home) {
  return std::visit([](const auto& h) { return ShownNameOf(h); }, home);
}

namespace {
// A home that nothing cut short can leave half done needs no function of
// its own for this.
template <typename AnyHome>
Status Recover(AnyHome&, std::string& notice) {
  notice.clear();
  return Done();
}
}  // namespace

template <typename AnyHome>
void LimitWaits(AnyHome&, std::int64_t) {}

Status RecoverBase(Home& home, std::string& notice) {
  return std::visit([&](auto& h) { return Recover(h, notice); }, home);
}

void LimitWaits(Home& home, std::int64_t limitMs) {
  std::visit([&](auto& h) { LimitWaits(h, limitMs); }, home);
}

void CloseHome(Home& home) {
  std::visit([](auto& h) { Close(h); }, home);
}

Status FindPlane(Home& home, std::uint16_t number, FoundPlane& found) {
  return std::visit([&](auto& h) { return Find(h, number, found); }, home);
}

Status CountRecords(Home& home, std::uint64_t& count) {
  return std::visit([&](auto& h) { return Count(h, count); }, home);
}

Status ReadRecords(Home& home, std::uint64_t from, std::size_t max,
                   std::vector<RecordBytes>& records) {
  return std::visit([&](auto& h) { return Read(h, from, max, records); }, home);
}

Status AddPlane(Home& home, const RecordBytes& record) {
  return std::visit([&](auto& h) { return Add(h, record); }, home);
}

Status ReadyToBook(Home& home) {
  return std::visit([](auto& h) { return Ready(h); }, home);
}

Status Book(Home& home, std::int64_t index, const Passenger& passenger, Booking& booking) {
  return std::visit([&](auto& h) { return Book(h, index, passenger, booking); }, home);
}

Status CancelBooking(Home& home) {
  return std::visit([](auto& h) { return Cancel(h); }, home);
}

Status CreateBase(Home& home, bool& created) {
  return std::visit([&](auto& h) { return Create(h, created); }, home);
}

Status GrantClerk(Home& home, const std::string& role) {
  return std::visit([&](auto& h) { return Grant(h, role); }, home);
}

Status ShapeOf(Home& home, BaseShape& shape) {
  return std::visit([&](auto& h) { return Shape(h, shape); }, home);
}

Status RepairBase(Home& home, RepairReport& report) {
  return std::visit([&](auto& h) { return Repair(h, report); }, home);
}

Status BeginSnapshot(Home& home) {
  return std::visit([](auto& h) { return BeginSnapshot(h); }, home);
}

void EndSnapshot(Home& home) {
  std::visit([](auto& h) { EndSnapshot(h); }, home);
}

Status ReadLog(Home& home, LogCursor& cursor, std::string& piece) {
  return std::visit([&](auto& h) { return ReadLog(h, cursor, piece); }, home);
}

Status BeginLoad(Home& home, LoadKind kind, LoadReport& report) {
  return std::visit([&](auto& h) { return BeginLoad(h, kind, report); }, home);
}

Status LoadRecords(Home& home, std::string_view records) {
  return std::visit([&](auto& h) { return LoadRecords(h, records); }, home);
}

Status LoadLog(Home& home, std::string_view bytes) {
  return std::visit([&](auto& h) { return LoadLog(h, bytes); }, home);
}

Status FinishLoad(Home& home) {
  return std::visit([](auto& h) { return FinishLoad(h); }, home);
}

void AbandonLoad(Home& home) {
  std::visit([](auto& h) { AbandonLoad(h); }, home);
}

}  // namespace Base
