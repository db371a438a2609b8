/*
 * Decides from a base's name which kind of home serves it, then passes each operation on to that
 * kind. An opening function tests the name, builds a file home or a server home and moves it into
 * a variant on the heap, which the returned Home owns through a pointer. Nothing here reassigns
 * that variant, so later calls on the same Home reach the same object and the state it keeps
 * between them. Arguments and statuses pass through unchanged, and no order of calls is checked on
 * the way.
 */
#include "storage/Home.h"

#include <algorithm>
#include <iterator>
#include <variant>

#include "storage/file/BaseFile.h"
#include "storage/file/FileHome.h"
#include "storage/file/LogBeside.h"
#include "storage/PassengerEntry.h"
#include "storage/server/ServerHome.h"

// The one visit per operation: the home's specialisation of each operation
// calls the kind's specialisation of the same one, picked by the kind's type.
namespace Storage {

using namespace Storage::File;

struct HomeKept {
  std::variant<File::FileHome, Server::ServerHome> Kind;
};

// Defined here because delete needs the complete HomeKept to run the held kind's destructor.
// CloseHome is not called on this path.
void HomeKeptEnd::operator()(HomeKept* kept) const { delete kept; }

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

// Serves both to skip blanks before the first word and to trim those between it and the equals
// sign.
constexpr std::string_view Blanks = " \t\n\r\f\v";

// A postgresql:// or postgres:// URI names a server's base, and so does a
// key=value connection string as the client library takes one (its first
// word one of the library's keys, then '='): taken for a file's name, it
// would be echoed, password and all, in "No such file or directory".
bool NamesServer(std::string_view name) {
  // The prefix has to stand at the very start and in lower case; other names go on to the keyword
  // test.
  if (name.starts_with("postgresql://") || name.starts_with("postgres://")) return true;
  const std::size_t key = name.find_first_not_of(Blanks);
  if (key == std::string_view::npos) return false;
  const std::size_t end = name.find_first_of("=", key);
  if (end == std::string_view::npos) return false;
  std::string_view word = name.substr(key, end - key);
  // For " host = db" key is 1 and end is 6, so the word is "host " and trimming leaves "host".
  // With nothing before the equals sign, find_last_not_of gives npos, npos + 1 wraps to 0, and the
  // empty word matches no keyword.
  word = word.substr(0, word.find_last_not_of(Blanks) + 1);
  // The whole word must match exactly: "user=1.dat" counts as a server's, while "./user=1.dat"
  // gives the word "./user" and stays a file.
  return std::find(std::begin(ConnectionKeywords), std::end(ConnectionKeywords), word) !=
         std::end(ConnectionKeywords);
}

// The type of the argument picks the variant's alternative, so it must be one that HomeKept lists.
template <class Kind>
Home Kept(Kind kind) {
  return {std::unique_ptr<HomeKept, HomeKeptEnd>(new HomeKept{std::move(kind)})};
}

// Each operation's one visit: visit called with the kind the home keeps.
template <class Visit>
decltype(auto) Visited(Home& home, Visit&& visit) {
  // Kept is followed without a null test, so a Home that has been moved from must not come here.
  // std::visit needs the same return type from each kind; decltype(auto) lets void operations
  // through as well.
  return std::visit(std::forward<Visit>(visit), home.Kept->Kind);
}
template <class Visit>
decltype(auto) Visited(const Home& home, Visit&& visit) {
  // The pointer does not pass constness on, so Kind is still mutable here; callers keep the home
  // const by taking it as const auto&.
  return std::visit(std::forward<Visit>(visit), home.Kept->Kind);
}

}  // namespace

std::string DefaultBaseName() { return BaseFileName; }
std::string DefaultLogName() { return PassengerLogName; }
std::string LogBesideBase(std::string_view baseFile) { return LogBeside(baseFile); }

Home OpenHome(std::string_view name, StopSignal stop) {
  if (NamesServer(name)) return Kept(Storage::Server::OpenServerHome(name, stop));
  return Kept(OpenFileHome(name, stop));
}

Home OpenHomeOfLog(std::string_view name, StopSignal stop) {
  if (NamesServer(name)) return Kept(Storage::Server::OpenServerHome(name, stop));
  return Kept(OpenFileLog(name, stop));
}

// Only the folder of the log's name counts: "logs/vorla.txt" has its slash at 4 and keeps "logs/",
// while a name without a slash gives an empty folder and so the working folder.
Home OpenBaseOfLog(std::string_view name, StopSignal stop) {
  if (NamesServer(name)) return Kept(Storage::Server::OpenServerHome(name, stop));
  const std::size_t slash = name.rfind('/');
  const std::string folder(slash == std::string_view::npos ? "" : name.substr(0, slash + 1));
  return Kept(OpenFileHome(folder + BaseFileName, stop));
}


// Inside the lambda h is the kind itself, not a Home, so the same name resolves to the kind's
// specialisation and does not call itself again. The other operations below rely on this too.
template <>
bool Supported(const Home& home) {
  return Visited(home, [](const auto& h) { return Supported(h); });
}

template <>
std::string ShownName(const Home& home) {
  return Visited(home, [](const auto& h) { return ShownName(h); });
}

template <>
Status RecoverBase(Home& home, std::string& notice) {
  return Visited(home, [&](auto& h) { return RecoverBase(h, notice); });
}

template <>
void LimitWaits(Home& home, WaitLimit limit) {
  Visited(home, [&](auto& h) { LimitWaits(h, limit); });
}

template <>
void CloseHome(Home& home) {
  Visited(home, [](auto& h) { CloseHome(h); });
}

template <>
Status FindPlane(Home& home, std::uint16_t number, FoundPlane& found) {
  return Visited(home, [&](auto& h) { return FindPlane(h, number, found); });
}

template <>
Status CountRecords(Home& home, std::uint64_t& count) {
  return Visited(home, [&](auto& h) { return CountRecords(h, count); });
}

template <>
Status ReadRecords(Home& home, std::uint64_t from, std::size_t max,
                   std::vector<RecordBytes>& records) {
  return Visited(home, [&](auto& h) { return ReadRecords(h, from, max, records); });
}

template <>
Status AddPlane(Home& home, const RecordBytes& record) {
  return Visited(home, [&](auto& h) { return AddPlane(h, record); });
}

template <>
Status ReadyToBook(Home& home) {
  return Visited(home, [](auto& h) { return ReadyToBook(h); });
}

template <>
Status Book(Home& home, std::int64_t index, const Passenger& passenger, Booking& booking) {
  return Visited(home, [&](auto& h) { return Book(h, index, passenger, booking); });
}

template <>
Status CancelBooking(Home& home) {
  return Visited(home, [](auto& h) { return CancelBooking(h); });
}

template <>
Status CreateBase(Home& home, bool& created) {
  return Visited(home, [&](auto& h) { return CreateBase(h, created); });
}

// The lambda is compiled for each alternative, so a file home needs its own GrantClerk although
// roles belong to a server.
template <>
Status GrantClerk(Home& home, const std::string& role) {
  return Visited(home, [&](auto& h) { return GrantClerk(h, role); });
}

template <>
Status ShapeOf(Home& home, BaseShape& shape) {
  return Visited(home, [&](auto& h) { return ShapeOf(h, shape); });
}

template <>
Status RepairBase(Home& home, RepairReport& report) {
  return Visited(home, [&](auto& h) { return RepairBase(h, report); });
}

template <>
Status BeginSnapshot(Home& home) {
  return Visited(home, [](auto& h) { return BeginSnapshot(h); });
}

template <>
void EndSnapshot(Home& home) {
  Visited(home, [](auto& h) { EndSnapshot(h); });
}

template <>
Status ReadLog(Home& home, LogCursor& cursor, std::string& piece) {
  return Visited(home, [&](auto& h) { return ReadLog(h, cursor, piece); });
}

// No load state is kept at this level: a LoadRecords or FinishLoad without a BeginLoad before it
// still reaches the kind, which has to answer for it.
template <>
Status BeginLoad(Home& home, LoadKind kind, LoadReport& report) {
  return Visited(home, [&](auto& h) { return BeginLoad(h, kind, report); });
}

template <>
Status LoadRecords(Home& home, std::string_view records) {
  return Visited(home, [&](auto& h) { return LoadRecords(h, records); });
}

template <>
Status LoadLog(Home& home, std::string_view bytes) {
  return Visited(home, [&](auto& h) { return LoadLog(h, bytes); });
}

template <>
Status FinishLoad(Home& home) {
  return Visited(home, [](auto& h) { return FinishLoad(h); });
}

template <>
void AbandonLoad(Home& home) {
  Visited(home, [](auto& h) { AbandonLoad(h); });
}

}  // namespace Storage
