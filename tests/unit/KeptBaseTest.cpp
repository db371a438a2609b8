// A base kept open from one read to the next: whatever happens to the file
// under the name, or in it, between two searches is seen by the second, and
// a base left alone costs a search one look at its name and no open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "os/SystemIoFaults.h"
#include "storage/file/FileHome.h"
#include "storage/Home.h"
#include "storage/HomeOperations.h"
#include "Planes.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t FirstPlane = 100;
constexpr int PlaneCount = 10;
constexpr std::uint16_t Seats = 7;
// Only in the base that takes the first one's place.
constexpr std::uint16_t NewPlane = 500;

// The planes numbered first, first + 1, ..., with Seats seats each.
void WritePlanes(const std::string& path, std::uint16_t first, int planes) {
  std::vector<Storage::PlaneRecord> records;
  for (int plane = 0; plane < planes; ++plane)
    records.push_back(Planes::Plane(static_cast<std::uint16_t>(first + plane), "Oslo", 0, {}, {},
                                    {}, 0, Seats));
  Planes::WriteBase(path, records);
}

std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// A base of the planes numbered NewPlane, NewPlane + 1, ... written beside
// the base, to take its place.
std::string Replacement(const std::string& base, int planes) {
  const std::string path = base + ".new";
  WritePlanes(path, NewPlane, planes);
  return path;
}

class KeptBaseTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = ScratchFiles::MakeFolder("kept");
    ASSERT_FALSE(folder.empty());
    base = (folder / "vorla.dat").string();
    WritePlanes(base, FirstPlane, PlaneCount);
    home = Storage::File::OpenFileHome(base, {});
  }
  void TearDown() override {
    Storage::CloseHome(home);
    fs::remove_all(folder);
  }

  // Until the base's last change is old enough for a later one to show in
  // its times, so the desk trusts its look and keeps the base open.
  void WaitUntilTheBaseIsQuiet() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      struct stat status {};
      ASSERT_EQ(::stat(base.c_str(), &status), 0);
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      const std::int64_t last =
          std::max(Nanoseconds(status.st_ctim), Nanoseconds(status.st_mtim));
      if (Nanoseconds(now) - last > 200'000'000) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Searches until the desk keeps the base open, as a desk does that
  // searches a base no one changes.
  void KeepTheBaseOpen() {
    ASSERT_NO_FATAL_FAILURE(WaitUntilTheBaseIsQuiet());
    for (int search = 0; search < 3 && !Kept(); ++search) {
      Storage::FoundPlane found;
      ASSERT_FALSE(Storage::Failed(Storage::FindPlane(home, FirstPlane, found)));
    }
    ASSERT_TRUE(Kept());
  }
  bool Kept() const { return home.Kept.Trusted; }

  fs::path folder;
  std::string base;
  // The desk's own home, looked into to see that it keeps the base open.
  Storage::File::FileHome home;
};

TEST_F(KeptBaseTest, ASearchOfABaseLeftAloneLooksAtItsNameAndReads) {
  ASSERT_NO_FATAL_FAILURE(KeepTheBaseOpen());
  namespace Faults = Os::SystemIo::Faults;
  Faults::Arm({});
  Storage::FoundPlane found;
  EXPECT_FALSE(Storage::Failed(Storage::FindPlane(home, FirstPlane + 9, found)));
  EXPECT_EQ(found.Index, 9);
  std::uint64_t count = 0;
  EXPECT_FALSE(Storage::Failed(Storage::CountRecords(home, count)));
  EXPECT_EQ(count, static_cast<std::uint64_t>(PlaneCount));
  // A look each, one read of the records, and the found record's read
  // under its lock.
  EXPECT_EQ(Faults::Calls(Faults::Kind::Open), 0u);
  EXPECT_LE(Faults::Calls(Faults::Kind::Any), 6u);
  Faults::Disarm();
}

struct Change {
  const char* Name;
  // What happens to the base between the two searches.
  std::function<void(const std::string& base)> Make;
  // What the search after it finds of NewPlane: its index, or none, or a
  // failure whose message holds this text.
  std::int64_t NewIndex;
  const char* Failure;
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.Name; }

class KeptBaseChange : public KeptBaseTest, public testing::WithParamInterface<Change> {};

TEST_P(KeptBaseChange, IsSeenByTheNextSearch) {
  ASSERT_NO_FATAL_FAILURE(KeepTheBaseOpen());
  ASSERT_NO_FATAL_FAILURE(GetParam().Make(base));
  Storage::FoundPlane found;
  const Storage::Status searched = Storage::FindPlane(home, NewPlane, found);
  if (GetParam().Failure[0] != '\0') {
    ASSERT_TRUE(Storage::Failed(searched));
    EXPECT_NE(searched.Detail.find(GetParam().Failure), std::string::npos) << searched.Detail;
    return;
  }
  ASSERT_FALSE(Storage::Failed(searched)) << searched.Detail;
  EXPECT_EQ(found.Index, GetParam().NewIndex);
  if (found.Index >= 0) {
    EXPECT_EQ(Storage::DecodeRecord(found.Record).Number, NewPlane);
  }
}

INSTANTIATE_TEST_SUITE_P(
    KeptBase, KeptBaseChange,
    testing::Values(
        // As orvellan-base copy and a restore put a base in place.
        Change{"RenamedOver",
               [](const std::string& base) {
                 fs::rename(Replacement(base, 3), base);
               },
               0, ""},
        // Of the same size: only the file's identity tells it from a write in place.
        Change{"RenamedOverBySameSize",
               [](const std::string& base) {
                 fs::rename(Replacement(base, PlaneCount), base);
               },
               0, ""},
        Change{"MovedAwayAndAnotherPutThere",
               [](const std::string& base) {
                 fs::rename(base, base + ".old");
                 fs::rename(Replacement(base, 3), base);
               },
               0, ""},
        // Of the same size, written in place by another program.
        Change{"OverwrittenInPlace",
               [](const std::string& base) {
                 const std::string bytes =
                     ScratchFiles::ReadWhole(Replacement(base, PlaneCount));
                 std::fstream(base, std::ios::in | std::ios::out | std::ios::binary) << bytes;
               },
               0, ""},
        Change{"GrownByAnotherDesk",
               [](const std::string& base) {
                 Storage::Home other = Storage::OpenHome(base);
                 Storage::PlaneRecord plane;
                 plane.Number = NewPlane;
                 ASSERT_FALSE(Storage::Failed(Storage::AddPlane(other, Storage::EncodeRecord(plane))));
                 Storage::CloseHome(other);
               },
               PlaneCount, ""},
        Change{"Removed", [](const std::string& base) { fs::remove(base); }, -1,
               "vorla.dat"},
        Change{"MadeReadOnly",
               [](const std::string& base) { ::chmod(base.c_str(), 0444); }, -1,
               "vorla.dat"},
        Change{"ALinkPutInItsPlace",
               [](const std::string& base) {
                 fs::rename(base, base + ".old");
                 fs::create_symlink(Replacement(base, 3), base);
               },
               -1, "symbolic link"}),
    [](const testing::TestParamInfo<Change>& info) { return std::string(info.param.Name); });

TEST_F(KeptBaseTest, AnotherDesksBookingIsSeenAtOnceBySearchAndListing) {
  std::vector<Storage::RecordBytes> records;
  ASSERT_FALSE(Storage::Failed(Storage::ReadRecords(home, 0, PlaneCount, records)));
  ASSERT_NO_FATAL_FAILURE(KeepTheBaseOpen());
  Storage::Home other = Storage::OpenHome(base);
  Storage::FoundPlane found;
  ASSERT_FALSE(Storage::Failed(Storage::FindPlane(other, FirstPlane + 2, found)));
  ASSERT_FALSE(Storage::Failed(Storage::ReadyToBook(other)));
  Storage::Passenger passenger;
  passenger.Name = Text::MakeText("Ann");
  Storage::Booking booking = Storage::Booking::SoldOut;
  ASSERT_FALSE(Storage::Failed(Storage::Book(other, found.Index, passenger, booking)));
  ASSERT_EQ(booking, Storage::Booking::Booked);
  Storage::CloseHome(other);

  ASSERT_FALSE(Storage::Failed(Storage::FindPlane(home, FirstPlane + 2, found)));
  EXPECT_EQ(Storage::DecodeRecord(found.Record).Seat, Seats - 1);
  ASSERT_FALSE(Storage::Failed(Storage::ReadRecords(home, 0, PlaneCount, records)));
  ASSERT_EQ(records.size(), static_cast<std::size_t>(PlaneCount));
  EXPECT_EQ(Storage::DecodeRecord(records[2]).Seat, Seats - 1);
  EXPECT_EQ(Storage::DecodeRecord(records[3]).Seat, Seats);
}

}  // namespace
