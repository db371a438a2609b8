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

int PlaneOf(int desk, bool onePlane) { return 100 + (onePlane ? 0 : desk); }

bool MakeOrvellanBase(const std::filesystem::path& folder) {
  std::string bytes;
  for (int i = 0; i < Planes; ++i) {
    Base::PlaneRecord plane;
    plane.Number = static_cast<std::uint16_t>(100 + i);
    Text::Assign(plane.Destination, "Lisbon");
    plane.Seat = 65535;
    const Base::RecordBytes record = Base::EncodeRecord(plane);
    bytes.append(record.begin(), record.end());
  }
  const std::string path = (folder / Base::DefaultBaseName()).string();
  const SystemIo::Opened out =
      SystemIo::Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out.Error != 0) return false;
  const bool written = SystemIo::WriteAll(out.Handle, bytes).Error == 0;
  return SystemIo::Close(out.Handle) == 0 && written;
}

MakeStep OrvellanBooking(const std::filesystem::path& folder, bool onePlane) {
  return [folder, onePlane](int desk) -> std::function<Step()> {
    if (::chdir(folder.c_str()) != 0) return {};
    auto home = std::make_shared<Base::Home>(Base::OpenHome(Base::DefaultBaseName()));
    const auto number = static_cast<std::uint16_t>(PlaneOf(desk, onePlane));
    Base::Passenger passenger;
    passenger.Name = Text::MakeText("Ann Smith");
    passenger.Passport = Text::MakeText("X0001234");
    passenger.SeatLabel = Text::MakeText("14C");
    return [home, number, passenger]() {
      Base::FoundPlane found;
      if (Base::Failed(Base::FindPlane(*home, number, found)) || found.Index < 0 ||
          Base::Failed(Base::ReadyToBook(*home)))
        return Step::Failed;
      Base::Booking booking = Base::Booking::SoldOut;
      if (Base::Failed(Base::Book(*home, found.Index, passenger, booking))) return Step::Failed;
      if (booking == Base::Booking::Booked) return Step::Counted;
      return Base::Failed(Base::CancelBooking(*home)) ? Step::Failed : Step::NotCounted;
    };
  };
}

MakeStep BareFlush(const std::filesystem::path& folder) {
  return [folder](int desk) -> std::function<Step()> {
    const std::string path = (folder / ("flush-" + std::to_string(desk) + ".txt")).string();
    const SystemIo::Opened log =
        SystemIo::Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log.Error != 0) return {};
    auto size = std::make_shared<std::uint64_t>(0);
    const std::string entry(EntryBytes, 'x');
    return [handle = log.Handle, size, entry]() {
      if (SystemIo::WriteAt(handle, entry, *size).Error != 0 || SystemIo::SyncData(handle) != 0)
        return Step::Failed;
      *size += entry.size();
      return Step::Counted;
    };
  };
}

}  // namespace Bench
