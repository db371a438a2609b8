#pragma once
// The steps the desk benchmark times, each in a folder of its own: a booking
// through the desk's own calls, the same booking by the embedded SQL peer,
// and the disk's bare flush.
#include <filesystem>
#include <string>

#include "bench/Desks.h"

namespace Bench {

constexpr int Planes = 1000;  // a small base: the search is not what is measured
constexpr std::size_t EntryBytes = 151;  // a usual passenger entry

// Desk d books plane 100 + d, or all plane 100.
int PlaneOf(int desk, bool onePlane);

// The base of Planes planes with every seat free; false when it cannot be made.
bool MakeOrvellanBase(const std::filesystem::path& folder);
MakeStep OrvellanBooking(const std::filesystem::path& folder, bool onePlane);

// The peer's database in WAL mode, the same planes.
bool MakeSqliteBase(const std::filesystem::path& folder, std::string& failure);
MakeStep SqliteBooking(const std::filesystem::path& folder, bool onePlane);

// Each process appends an entry to a file of its own and flushes it with
// fdatasync: what the disk allows that many processes.
MakeStep BareFlush(const std::filesystem::path& folder);

}  // namespace Bench
