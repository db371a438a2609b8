// Bookings per second with one and with eight desks on one base, each desk a
// process of its own making the booking's own steps (the search, the log's
// open, the commit under its locks). Set against the disk's flush rate
// measured just before in the same folder with the two writes no booking can
// do without (the entry and the seat, each flushed) and no locks: half the
// flush rate is the most a booking of two flushes could reach on one desk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "os/SystemIo.h"
#include "storage/BaseFile.h"
#include "storage/Home.h"
#include "storage/PlaneRecord.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The flush rate and the bookings are measured in turns of this length, so
// both see the same load of a shared disk.
constexpr auto Window = std::chrono::milliseconds(200);
constexpr int Rounds = 10;
constexpr int Planes = 1000;  // a small base: the search is not what is measured
constexpr std::size_t EntryBytes = 151;  // a usual passenger entry

std::uint16_t PlaneNumber(int desk, bool onePlane) {
  return static_cast<std::uint16_t>(100 + (onePlane ? 0 : desk));
}

bool WriteBase(const std::string& path) {
  std::string bytes;
  for (int i = 0; i < Planes; ++i) {
    Base::PlaneRecord plane;
    plane.Number = static_cast<std::uint16_t>(100 + i);
    Runtime::Assign(plane.Destination, "Lisbon");
    plane.Seat = 65535;
    const Base::RecordBytes record = Base::EncodeRecord(plane);
    bytes.append(record.begin(), record.end());
  }
  const SystemIo::Opened out =
      SystemIo::Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out.Error != 0) return false;
  const bool written = SystemIo::WriteAll(out.Handle, bytes).Error == 0;
  return SystemIo::Close(out.Handle) == 0 && written;
}

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

struct Count {
  std::int64_t Done = 0;
  double Seconds = 0;
};

// The booking's writes by hand, no locks and no reads: an entry appended to
// a log and flushed, two bytes of a base rewritten and flushed.
Count Flushes(const fs::path& folder) {
  const SystemIo::Opened log =
      SystemIo::Open((folder / "flush.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const SystemIo::Opened base =
      SystemIo::Open((folder / "flush.dat").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const std::string entry(EntryBytes, 'x');
  std::uint64_t logSize = 0;
  std::int64_t flushes = 0;
  double elapsed = 0;
  if (log.Error == 0 && base.Error == 0 && SystemIo::WriteAt(base.Handle, "\0\0\0\0", 0).Error == 0 &&
      SystemIo::Sync(base.Handle) == 0) {
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < Window) {
      if (SystemIo::WriteAt(log.Handle, entry, logSize).Error != 0 || SystemIo::Sync(log.Handle) != 0)
        break;
      logSize += entry.size();
      if (SystemIo::WriteAt(base.Handle, std::string_view("\1\0", 2), 2).Error != 0 ||
          SystemIo::Sync(base.Handle) != 0)
        break;
      flushes += 2;
    }
    elapsed = Seconds(Clock::now() - start);
  }
  if (log.Error == 0) SystemIo::Close(log.Handle);
  if (base.Error == 0) SystemIo::Close(base.Handle);
  return {flushes, elapsed};
}

// One desk: books its own plane until the window ends; the count goes to
// the pipe. Any stop of the desk's steps ends it with the code.
[[noreturn]] void RunDesk(int desk, bool onePlane, const fs::path& folder, int start, int report) {
  if (::chdir(folder.c_str()) != 0) ::_exit(90);
  char go = 0;
  if (::read(start, &go, 1) < 0) ::_exit(91);
  Base::Home home = Base::OpenHome(Base::BaseFileName);
  Base::Passenger passenger;
  passenger.Name = Runtime::MakeText("Ann Smith");
  passenger.Passport = Runtime::MakeText("X0001234");
  passenger.SeatLabel = Runtime::MakeText("14C");
  std::int64_t booked = 0;
  const auto checked = [](const Base::Status& status) {
    if (Base::Failed(status)) ::_exit(status.Code & 0xFF);
  };
  const Clock::time_point begin = Clock::now();
  while (Clock::now() - begin < Window) {
    Base::FoundPlane found;
    checked(Base::FindPlane(home, PlaneNumber(desk, onePlane), found));
    checked(Base::ReadyToBook(home));
    Base::Booking booking = Base::Booking::SoldOut;
    checked(Base::Book(home, found.Index, passenger, booking));
    if (booking == Base::Booking::Booked) ++booked;
    else checked(Base::CancelBooking(home));
  }
  if (::write(report, &booked, sizeof booked) != sizeof booked) ::_exit(92);
  ::_exit(0);
}

// The bookings of all desks together in one window; Done is negative when a
// desk failed.
Count Bookings(const fs::path& folder, int desks, bool onePlane) {
  int start[2];
  if (::pipe(start) != 0) return {-1, 0};
  std::vector<pid_t> children;
  std::vector<int> reports;
  for (int desk = 0; desk < desks; ++desk) {
    int report[2];
    if (::pipe(report) != 0) return {-1, 0};
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(start[1]);
      ::close(report[0]);
      RunDesk(desk, onePlane, folder, start[0], report[1]);
    }
    ::close(report[1]);
    children.push_back(child);
    reports.push_back(report[0]);
  }
  ::close(start[0]);
  const Clock::time_point begin = Clock::now();
  ::close(start[1]);
  std::int64_t booked = 0;
  bool failed = false;
  for (int desk = 0; desk < desks; ++desk) {
    std::int64_t count = 0;
    failed = failed || ::read(reports[desk], &count, sizeof count) != sizeof count;
    ::close(reports[desk]);
    int status = 0;
    ::waitpid(children[desk], &status, 0);
    failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    booked += count;
  }
  return {failed ? -1 : booked, Seconds(Clock::now() - begin)};
}

void Bookings(benchmark::State& state) {
  const int desks = static_cast<int>(state.range(0));
  const bool onePlane = state.range(1) != 0;
  std::string pattern = (fs::temp_directory_path() / "orvellan-desks-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no folder");
    return;
  }
  const fs::path folder = pattern;
  if (!WriteBase((folder / Base::BaseFileName).string())) state.SkipWithError("no base");
  Count flushes;
  Count bookings;
  bool failed = false;
  for (auto _ : state) {
    const Clock::time_point begin = Clock::now();
    for (int round = 0; round < Rounds; ++round) {
      const Count flushed = Flushes(folder);
      flushes.Done += flushed.Done;
      flushes.Seconds += flushed.Seconds;
      const Count booked = Bookings(folder, desks, onePlane);
      failed = failed || booked.Done < 0;
      bookings.Done += booked.Done;
      bookings.Seconds += booked.Seconds;
    }
    state.SetIterationTime(Seconds(Clock::now() - begin));
  }
  if (failed) state.SkipWithError("a desk failed");
  const double flushRate = flushes.Seconds > 0 ? static_cast<double>(flushes.Done) / flushes.Seconds : 0;
  const double bookingRate = bookings.Seconds > 0 ? static_cast<double>(bookings.Done) / bookings.Seconds : 0;
  state.counters["bookings_per_s"] = bookingRate;
  state.counters["flushes_per_s"] = flushRate;
  state.counters["of_half_flush_rate"] = flushRate > 0 ? bookingRate / (flushRate / 2) : 0;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace

// One desk; eight desks each on a plane of its own (they meet at the log);
// eight desks all on one plane (they meet at the plane as well).
BENCHMARK(Bookings)
    ->ArgNames({"desks", "one_plane"})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
