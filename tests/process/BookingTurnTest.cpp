// Two desks in two processes: one goes (its process ends, so its locks go
// with it) at a step of its booking after its intent, the other then books
// another plane. The second desk's entry always stays whole, and the first
// booking is completed once the base is opened next: a half entry is put
// back out in the second desk's turn and made whole after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "os/FileLock.h"
#include "storage/file/BookingRing.h"
#include "storage/Home.h"
#include "storage/journal/BookingJournal.h"
#include "storage/Passenger.h"
#include "storage/PassengerEntry.h"
#include "Planes.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;

// AllButTheLastLine: the entry cut where a line ends, its line of hyphens
// not written, so the log ends with a line's end all the same.
enum class GoneAt { AfterTheSeat, AfterTheLogPart, HalfTheEntry, AllButTheLastLine, AfterTheEntry };

Storage::PlaneRecord Plane(std::uint16_t number, const char* destination) {
  return Planes::Plane({.Number = number, .Destination = destination, .Seat = 9});
}

Storage::Passenger Named(const std::string& name) {
  Storage::Passenger passenger;
  passenger.Name = Text::MakeText(name);
  passenger.Passport = Text::MakeText("X0001234");
  return passenger;
}

// The first desk's steps, as Book takes them, up to where it goes; 0 when
// it got there.
int FirstDesk(const std::string& base, const std::string& log, const std::string& entry,
              GoneAt gone) {
  Storage::Journal::BookingJournal journal;
  if (Storage::Failed(Storage::Journal::HoldBookingSlot(base, log, journal))) return 1;
  const int handle = ::open(base.c_str(), O_RDWR | O_CLOEXEC);
  const int logHandle = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
  if (handle < 0 || logHandle < 0) return 2;
  if (Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive, {Os::FileLock::ClaimsStart, 1}) !=
      0)
    return 3;
  struct stat logStatus {};
  if (::fstat(logHandle, &logStatus) != 0) return 4;
  const auto logSize = static_cast<std::uint64_t>(logStatus.st_size);
  Storage::Journal::Intent intent;
  intent.Index = 0;
  intent.OldSeat = 9;
  intent.NewSeat = 8;
  intent.LogSize = logSize;
  intent.Entry = entry;
  if (Storage::Failed(Storage::File::WriteIntent(journal, intent, handle, logHandle))) return 5;
  const char lowered[2] = {8, 0};
  if (::pwrite(handle, lowered, 2, Storage::SeatOffset) != 2) return 6;
  if (gone == GoneAt::AfterTheSeat) return 0;
  if (Storage::Failed(Storage::File::TakeLogTurn(journal, logHandle))) return 7;
  if (Storage::Failed(Storage::File::WriteLogPart(journal, logSize, logSize))) return 8;
  if (gone == GoneAt::AfterTheLogPart) return 0;
  std::string written = entry;
  if (gone == GoneAt::HalfTheEntry) written = entry.substr(0, entry.size() / 2);
  if (gone == GoneAt::AllButTheLastLine)
    written = entry.substr(0, entry.size() - Storage::SeparatorLength - 2);
  const auto length = static_cast<ssize_t>(written.size());
  if (::pwrite(logHandle, written.data(), written.size(), static_cast<off_t>(logSize)) != length)
    return 9;
  return 0;  // gone with its intent in its slot
}

class BookingTurnTest : public testing::TestWithParam<GoneAt> {};

TEST_P(BookingTurnTest, ADeskGoneNeverTakesAnotherDesksEntry) {
  const fs::path directory = ScratchFiles::MakeFolder("turn");
  ASSERT_FALSE(directory.empty());
  const std::string base = (directory / "vorla.dat").string();
  const std::string log = (directory / "vorla.txt").string();
  const Storage::PlaneRecord first = Plane(100, "Oslo");
  const Storage::PlaneRecord second = Plane(200, "Rome");
  Planes::WriteBase(base, {first, second});
  std::ofstream(log, std::ios::binary) << "";
  // The second desk's entry is the shorter: a turn that took the first
  // desk's tail back over it would cut it whole.
  const std::string firstEntry = Storage::EntryText(Named("Annabel Longname"), first);
  // The second desk holds its slot (a booking before) and has found its
  // plane and opened the log when the first desk goes: the next opening
  // would settle what that desk left, so only the second desk's turn can.
  Storage::Home home = Storage::OpenHome(base);
  const auto findAndOpenLog = [&] {
    Storage::FoundPlane plane;
    ASSERT_FALSE(Storage::Failed(Storage::FindPlane(home, 200, plane)));
    ASSERT_FALSE(Storage::Failed(Storage::ReadyToBook(home)));
  };
  const auto book = [&](const Storage::Passenger& passenger) {
    Storage::Booking booking = Storage::Booking::SoldOut;
    ASSERT_EQ(Storage::Book(home, 1, passenger, booking).Detail, "");
    ASSERT_EQ(booking, Storage::Booking::Booked);
  };
  const Storage::Passenger cy = Named("Cy");
  const Storage::Passenger bo = Named("Bo");
  findAndOpenLog();
  book(cy);
  findAndOpenLog();
  const pid_t child = fork();
  if (child == 0) _exit(FirstDesk(base, log, firstEntry, GetParam()));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  book(bo);
  // The next opening settles what the first desk left.
  Storage::FoundPlane found;
  ASSERT_FALSE(Storage::Failed(Storage::FindPlane(home, 100, found)));
  Storage::CloseHome(home);

  const bool made = GetParam() == GoneAt::AfterTheEntry;
  EXPECT_EQ(ScratchFiles::ReadWhole(log), Storage::EntryText(cy, second) +
                                               (made ? firstEntry : "") +
                                               Storage::EntryText(bo, second) +
                                               (made ? "" : firstEntry));
  const std::string bytes = ScratchFiles::ReadWhole(base);
  ASSERT_EQ(bytes.size(), 2 * Storage::RecordSize);
  Storage::RecordBytes now{};
  std::copy_n(bytes.begin(), Storage::RecordSize, now.begin());
  EXPECT_EQ(Storage::DecodeRecord(now).Seat, 8);
  std::copy_n(bytes.begin() + Storage::RecordSize, Storage::RecordSize, now.begin());
  EXPECT_EQ(Storage::DecodeRecord(now).Seat, 7);
  fs::remove_all(directory);
}

std::string StepName(const testing::TestParamInfo<GoneAt>& info) {
  constexpr const char* Names[] = {"AfterTheSeat", "AfterTheLogPart", "HalfTheEntry",
                                   "AllButTheLastLine", "AfterTheEntry"};
  return Names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Steps, BookingTurnTest,
                         testing::Values(GoneAt::AfterTheSeat, GoneAt::AfterTheLogPart,
                                         GoneAt::HalfTheEntry, GoneAt::AllButTheLastLine,
                                         GoneAt::AfterTheEntry),
                         StepName);

}  // namespace
