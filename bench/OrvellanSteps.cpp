// The desk's booking and the bare flush, through the desk's own I/O layer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "bench/DeskSteps.h"
#include "os/SystemIo.h"
#include "storage/Home.h"
#include "storage/PlaneRecord.h"

namespace Bench {

// Desk 3 gets plane 103, or 100 on one plane; the base holds numbers 100 to 1099, so a desk must
// stay below Planes.
int PlaneOf(int desk, bool onePlane) { return 100 + (onePlane ? 0 : desk); }

bool MakeOrvellanBase(const std::filesystem::path& folder) {
  std::string bytes;
  for (int i = 0; i < Planes; ++i) {
    Storage::PlaneRecord plane;
    plane.Number = static_cast<std::uint16_t>(100 + i);
    Text::Assign(plane.Destination, "Lisbon");
    // Steps on a sold-out plane are not counted, so each plane starts with the most seats a 16-bit
    // number holds.
    plane.Seat = 65535;
    const Storage::RecordBytes record = Storage::EncodeRecord(plane);
    bytes.append(record.begin(), record.end());
  }
  const std::string path = (folder / Storage::DefaultBaseName()).string();
  const Os::SystemIo::Opened out =
      Os::SystemIo::Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out.Error != 0) return false;
  const bool written = Os::SystemIo::WriteAll(out.Handle, bytes).Error == 0;
  // Close stands first so that the file is closed even after a failed write; either failure makes
  // the base unusable.
  return Os::SystemIo::Close(out.Handle) == 0 && written;
}

MakeStep OrvellanBooking(const std::filesystem::path& folder, bool onePlane) {
  return [folder, onePlane](int desk) -> std::function<Step()> {
    // RunDesks calls this in the child, so the change of folder stays in that process, and the
    // base's bare name then resolves inside the folder.
    if (::chdir(folder.c_str()) != 0) return {};
    // std::function copies what it holds; through the shared pointer all copies of the step use
    // one open Home, which lives as long as they do.
    auto home = std::make_shared<Storage::Home>(Storage::OpenHome(Storage::DefaultBaseName()));
    const auto number = static_cast<std::uint16_t>(PlaneOf(desk, onePlane));
    Storage::Passenger passenger;
    passenger.Name = Text::MakeText("Ann Smith");
    passenger.Passport = Text::MakeText("X0001234");
    passenger.SeatLabel = Text::MakeText("14C");
    return [home, number, passenger]() {
      Storage::FoundPlane found;
      // The order matters: the plane's index comes from the search, and the booking is made ready
      // only once the plane is found, just before Book uses both.
      if (Storage::Failed(Storage::FindPlane(*home, number, found)) || found.Index < 0 ||
          Storage::Failed(Storage::ReadyToBook(*home)))
        return Step::Failed;
      Storage::Booking booking = Storage::Booking::SoldOut;
      if (Storage::Failed(Storage::Book(*home, found.Index, passenger, booking))) return Step::Failed;
      if (booking == Storage::Booking::Booked) return Step::Counted;
      // Book succeeded but sold no seat, so the booking made ready is cancelled before the next
      // step begins.
      return Storage::Failed(Storage::CancelBooking(*home)) ? Step::Failed : Step::NotCounted;
    };
  };
}

MakeStep BareFlush(const std::filesystem::path& folder) {
  return [folder](int desk) -> std::function<Step()> {
    const std::string path = (folder / ("flush-" + std::to_string(desk) + ".txt")).string();
    const Os::SystemIo::Opened log =
        Os::SystemIo::Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log.Error != 0) return {};
    // The step's lambda cannot change its own captures, so the offset sits behind a pointer. It
    // starts at 0 to match the truncated file and moves on only after a flushed write: 0, 151,
    // 302.
    auto size = std::make_shared<std::uint64_t>(0);
    const std::string entry(EntryBytes, 'x');
    return [handle = log.Handle, size, entry]() {
      if (Os::SystemIo::WriteAt(handle, entry, *size).Error != 0 || Os::SystemIo::SyncData(handle) != 0)
        return Step::Failed;
      *size += entry.size();
      return Step::Counted;
    };
  };
}

}  // namespace Bench
