#pragma once
// The base a command names, opened through the home interface, and what the
// commands share around it: the stop signals a load watches, the report of
// a failure, and reading the records in pieces.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/FileLock.h"
#include "storage/Home.h"

namespace BaseTool {

// Records read at a time: a bounded buffer whatever the base's size.
constexpr std::size_t RecordPiece = 4096;

// The home for a name given on the command line; a load on it watches the
// signals caught by CatchStops. A wait for another desk's lock says so on
// standard error after a second, and gives up after the --wait limit; so
// does a wait for a server that cannot be reached or does not answer.
Storage::Home OpenNamedHome(const std::string& name);
// The --wait limit on a home opened otherwise: a server that cannot be
// reached is not waited for without it, unless ORVELLAN_SERVER_WAIT asks.
void LimitWaits(Storage::Home& home);
// --wait SECONDS: how long a command waits for another program's lock
// before it gives up; 0 (the default) waits until the break ends it.
void SetWaitLimit(std::int64_t seconds);
// Locks a file that is no base (an import's input) and waits for another
// program's lock on it as for one on the base: said after a second, given
// up at the --wait limit (ETIMEDOUT), ended at once by SIGINT, SIGTERM or a
// hang-up (EINTR). 0 or the errno.
int LockOtherFile(int handle, Os::FileLock::Mode mode, const std::string& name);

// From here until ReleaseStops, SIGINT, SIGTERM and SIGHUP are recorded
// instead of ending the process, so a load can put its base back first.
void CatchStops();
void ReleaseStops();

// Reports the failure on standard error, with standard output flushed
// first; true when there was one.
bool ReportFailed(const Storage::Status& status);

// Every whole record from the first on, a piece at a time, each handed to
// take with its index; a failure is reported ("reading record N") and false
// comes back.
bool EachRecord(Storage::Home& home,
                const std::function<void(std::uint64_t, const Storage::RecordBytes&)>& take,
                std::uint64_t limit = UINT64_MAX);

}  // namespace BaseTool
