#pragma once
// The home and the operations every home has (see Home.h), each declared
// once, for a Home and for each kind a home keeps. The home's own
// specialisations are in Home.cpp; each kind's are in its own files,
// written `template <> Status FindPlane(FileHome& home, ...)`. None has a
// body for any other type, so a kind that lacks one fails to link, naming
// the operation and the kind.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/HomeTypes.h"

namespace Storage {

// What a home keeps (its open file, its connection), defined in Home.cpp.
struct HomeKept;
struct HomeKeptEnd {
  void operator()(HomeKept* kept) const;
};

// A base opened by OpenHome: moved, never copied.
struct Home {
  std::unique_ptr<HomeKept, HomeKeptEnd> Kept;
};

// The kinds a home keeps, named only (storage defines them and their
// operations); callers have a Home.
}  // namespace Storage
namespace Storage::File {
struct FileHome;
}  // namespace Storage::File
namespace Storage::Server {
struct ServerHome;
}  // namespace Storage::Server
namespace Storage {

template <class Kind>
concept HomeOrKind = std::same_as<Kind, Home> || std::same_as<Kind, File::FileHome> ||
                     std::same_as<Kind, Server::ServerHome>;

// Whether this build can use the home at all (a build without the server
// client library cannot reach a server's base).
template <HomeOrKind Kind>
bool Supported(const Kind& home);
// The name for messages: a URI without its password.
template <HomeOrKind Kind>
std::string ShownName(const Kind& home);
// Bounds every wait of the operations that follow (see WaitLimit).
template <HomeOrKind Kind>
void LimitWaits(Kind& home, WaitLimit limit);
// Lets go of whatever the home holds (an open file, a connection).
template <HomeOrKind Kind>
void CloseHome(Kind& home);

// Puts right what a program cut short left behind (a file's import
// journal), before anything else reads the base; notice then says what was
// done, for standard error. Every opening of a file base does this too; this
// is for a program that tells its user.
template <HomeOrKind Kind>
Status RecoverBase(Kind& home, std::string& notice);

// --- Reading ---------------------------------------------------------------

// The first plane in the base's order with this number: its index and its
// record, in one step (one round trip). Index -1: no such plane.
template <HomeOrKind Kind>
Status FindPlane(Kind& home, std::uint16_t number, FoundPlane& found);

template <HomeOrKind Kind>
Status CountRecords(Kind& home, std::uint64_t& count);

// Up to max whole records from index from on, in order, in place of what
// records held; fewer than max (none) means the end was reached. Memory is
// bounded by max, so a listing, an export or a copy streams any base. On a
// failure records holds those read before it, so a listing can show them.
template <HomeOrKind Kind>
Status ReadRecords(Kind& home, std::uint64_t from, std::size_t max,
                   std::vector<RecordBytes>& records);

// --- Changing --------------------------------------------------------------

// The plane at the end of the base as it is at that moment, whole and on the
// disk (or committed) when Done.
template <HomeOrKind Kind>
Status AddPlane(Kind& home, const RecordBytes& record);

// A booking in two steps: ready before the passenger is asked anything (a
// log that cannot be written stops the booking then), and the booking itself
// when the last answer is in. Nothing is held in between. Book re-reads the
// plane: SoldOut when no seat is left by then, and nothing is written.
template <HomeOrKind Kind>
Status ReadyToBook(Kind& home);
template <HomeOrKind Kind>
Status Book(Kind& home, std::int64_t index, const Passenger& passenger, Booking& booking);
// Ends a booking made ready but not made (the plane was full): nothing is
// written, and a log the readying created empty goes again.
template <HomeOrKind Kind>
Status CancelBooking(Kind& home);

// --- The whole base, for orvellan-base ----------------------------------------

// Creates an empty base; created false (and Done) when one exists there.
template <HomeOrKind Kind>
Status CreateBase(Kind& home, bool& created);

// Lets a database role do what a desk does and no more (a server's base; a
// base file has no roles and says so). Brings a base of an older schema
// version up to date on the way.
template <HomeOrKind Kind>
Status GrantClerk(Kind& home, const std::string& role);

// What the base is made of: whole records and a trailing piece of fewer than
// 35 bytes (a file only; a server holds whole records).
template <HomeOrKind Kind>
Status ShapeOf(Kind& home, BaseShape& shape);

// Cuts a trailing piece after keeping a copy of the base (BASE.bak).
template <HomeOrKind Kind>
Status RepairBase(Kind& home, RepairReport& report);

// Reads that see the base and its log as of one moment, until EndSnapshot:
// a copy or an export never mixes two states.
template <HomeOrKind Kind>
Status BeginSnapshot(Kind& home);
template <HomeOrKind Kind>
void EndSnapshot(Kind& home);

// The passenger log's bytes exactly as the desk's log file holds them, a
// piece at a time from the cursor on; an empty piece is the end.
template <HomeOrKind Kind>
Status ReadLog(Kind& home, LogCursor& cursor, std::string& piece);

// Loading, all or none: records (and, into an empty base, the log's bytes)
// streamed in pieces, then committed by FinishLoad; AbandonLoad, a failure,
// a kill or a power cut leaves the base as it was before BeginLoad.
template <HomeOrKind Kind>
Status BeginLoad(Kind& home, LoadKind kind, LoadReport& report);
template <HomeOrKind Kind>
Status LoadRecords(Kind& home, std::string_view records);  // whole records
template <HomeOrKind Kind>
Status LoadLog(Kind& home, std::string_view bytes);
template <HomeOrKind Kind>
Status FinishLoad(Kind& home);
template <HomeOrKind Kind>
void AbandonLoad(Kind& home);

}  // namespace Storage
