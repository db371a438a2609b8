#pragma once
// Where the base lives, behind one interface: what the desk's screens and
// orvellan-base need of a base, whatever keeps it. The home is chosen once,
// by OpenHome, where the base is named; nothing above this header asks which
// home it got, nor sees what a home keeps.
//
// Form: a Home holds its kind (a base file, a server's base) out of sight,
// known in Home.cpp alone; each operation is declared once for every kind
// (HomeKind.h) and written in each kind's own files, so a kind that lacks
// one fails to build. A third home is one more kind with its operations and
// one more alternative in Home.cpp.
//
// Every operation returns a Status (see Status.h) and never ends the
// process. Indexes and counts are 64-bit.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/HomeTypes.h"

namespace Base {

// What a home keeps (its open file, its connection), defined in Home.cpp.
struct HomeKind;
struct HomeKindEnd {
  void operator()(HomeKind* kind) const;
};

// A base opened by OpenHome: moved, never copied.
struct Home {
  std::unique_ptr<HomeKind, HomeKindEnd> Kind;
};

// The base a program uses when none is named, and the passenger log that
// goes with it: vorla.dat and vorla.txt in the working folder.
std::string DefaultBaseName();
std::string DefaultLogName();
// The passenger log of the base file named so: vorla.txt beside it.
std::string LogBesideBase(std::string_view baseFile);

// The one place that looks at a base's name: a postgresql:// or postgres://
// URI names a server's base, anything else a base file (its passenger log
// the vorla.txt beside it). Nothing is opened yet.
Home OpenHome(std::string_view name, StopSignal stop = {});
// The home of a passenger log named by itself (orvellan-base bookings LOG):
// a server's URI as OpenHome takes it, or the log file of that name. Only
// ReadLog is meant for it.
Home OpenHomeOfLog(std::string_view name, StopSignal stop = {});
// The base such a log belongs to: the server's for a URI, the base file
// beside a log file; for putting right what a program cut short there.
Home OpenBaseOfLog(std::string_view name, StopSignal stop = {});
// Whether this build can use the home at all (a build without the server
// client library cannot reach a server's base).
bool Supported(const Home& home);
// The name for messages: a URI without its password.
std::string ShownName(const Home& home);
// Bounds every wait of the operations that follow (see WaitLimit).
void LimitWaits(Home& home, WaitLimit limit);
// Lets go of whatever the home holds (an open file, a connection).
void CloseHome(Home& home);

// Puts right what a program cut short left behind (a file's import
// journal), before anything else reads the base; notice then says what was
// done, for standard error. Every opening of a file base does this too; this
// is for a program that tells its user.
Status RecoverBase(Home& home, std::string& notice);

// --- Reading ---------------------------------------------------------------

// The first plane in the base's order with this number: its index and its
// record, in one step (one round trip). Index -1: no such plane.
Status FindPlane(Home& home, std::uint16_t number, FoundPlane& found);

Status CountRecords(Home& home, std::uint64_t& count);

// Up to max whole records from index from on, in order, in place of what
// records held; fewer than max (none) means the end was reached. Memory is
// bounded by max, so a listing, an export or a copy streams any base. On a
// failure records holds those read before it, so a listing can show them.
Status ReadRecords(Home& home, std::uint64_t from, std::size_t max,
                   std::vector<RecordBytes>& records);

// --- Changing --------------------------------------------------------------

// The plane at the end of the base as it is at that moment, whole and on the
// disk (or committed) when Done.
Status AddPlane(Home& home, const RecordBytes& record);

// A booking in two steps: ready before the passenger is asked anything (a
// log that cannot be written stops the booking then), and the booking itself
// when the last answer is in. Nothing is held in between. Book re-reads the
// plane: SoldOut when no seat is left by then, and nothing is written.
Status ReadyToBook(Home& home);
Status Book(Home& home, std::int64_t index, const Passenger& passenger, Booking& booking);
// Ends a booking made ready but not made (the plane was full): nothing is
// written, and a log the readying created empty goes again.
Status CancelBooking(Home& home);

// --- The whole base, for orvellan-base ----------------------------------------

// Creates an empty base; created false (and Done) when one exists there.
Status CreateBase(Home& home, bool& created);

// Lets a database role do what a desk does and no more (a server's base; a
// base file has no roles and says so). Brings a base of an older schema
// version up to date on the way.
Status GrantClerk(Home& home, const std::string& role);

// What the base is made of: whole records and a trailing piece of fewer than
// 35 bytes (a file only; a server holds whole records).
Status ShapeOf(Home& home, BaseShape& shape);

// Cuts a trailing piece after keeping a copy of the base (BASE.bak).
Status RepairBase(Home& home, RepairReport& report);

// Reads that see the base and its log as of one moment, until EndSnapshot:
// a copy or an export never mixes two states.
Status BeginSnapshot(Home& home);
void EndSnapshot(Home& home);

// The passenger log's bytes exactly as the desk's log file holds them, a
// piece at a time from the cursor on; an empty piece is the end.
Status ReadLog(Home& home, LogCursor& cursor, std::string& piece);

// Loading, all or none: records (and, into an empty base, the log's bytes)
// streamed in pieces, then committed by FinishLoad; AbandonLoad, a failure,
// a kill or a power cut leaves the base as it was before BeginLoad.
Status BeginLoad(Home& home, LoadKind kind, LoadReport& report);
Status LoadRecords(Home& home, std::string_view records);  // whole records
Status LoadLog(Home& home, std::string_view bytes);
Status FinishLoad(Home& home);
void AbandonLoad(Home& home);

}  // namespace Base
