// The fault seam's power cut (errno=crash): a child process changes files
// through the I/O layer, then meets the cut, and the folder must show what a
// disk that lost its cache shows: only what was flushed, names only once
// their folder was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "BookingDesk.h"
#include "ScratchFiles.h"
#include "os/SystemIo.h"
#include "os/SystemIoFaults.h"
#include "storage/PlaneRecord.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

struct Folder {
  fs::path Path;
  std::string At(const char* name) const { return (Path / name).string(); }
};

int OpenRw(const Folder& folder, const char* name, int flags = 0) {
  return Os::SystemIo::Open(folder.At(name).c_str(), O_RDWR | O_CLOEXEC | flags, 0644).Handle;
}

struct CutCase {
  const char* Name;
  void (*Steps)(const Folder&);
  Files Left;  // the folder after the cut; it held a = "old-a", b = "old-b"
};

const CutCase Cases[] = {
    {"WritesSinceTheFlushAreLost",
     [](const Folder& f) {
       const int a = OpenRw(f, "a");
       Os::SystemIo::WriteAt(a, "NEW", 0);
       Os::SystemIo::WriteAll(a, "appended");  // at the file position, 0
       Os::SystemIo::Close(a);
     },
     {{"a", "old-a"}, {"b", "old-b"}}},
    {"AFlushKeepsTheWritesBeforeIt",
     [](const Folder& f) {
       const int a = OpenRw(f, "a", O_APPEND);
       Os::SystemIo::WriteAll(a, "+1");
       Os::SystemIo::Sync(a);
       Os::SystemIo::WriteAll(a, "+2");
       Os::SystemIo::Truncate(a, 1);
     },
     {{"a", "old-a+1"}, {"b", "old-b"}}},
    {"ATruncationAtTheOpenIsPutBack",
     [](const Folder& f) { OpenRw(f, "a", O_TRUNC); },
     {{"a", "old-a"}, {"b", "old-b"}}},
    {"ANewFileIsGoneUntilItsFolderIsFlushed",
     [](const Folder& f) {
       const int c = OpenRw(f, "c", O_CREAT | O_EXCL);
       Os::SystemIo::WriteAll(c, "new-c");
       Os::SystemIo::Sync(c);
     },
     {{"a", "old-a"}, {"b", "old-b"}}},
    {"AFlushedFolderKeepsTheNewName",
     [](const Folder& f) {
       const int d = OpenRw(f, "d", O_CREAT | O_EXCL);
       Os::SystemIo::WriteAll(d, "new-d");
       Os::SystemIo::Sync(d);
       Os::SystemIo::SyncFolderOf(f.At("d"));
       Os::SystemIo::WriteAll(d, " and more");
     },
     {{"a", "old-a"}, {"b", "old-b"}, {"d", "new-d"}}},
    {"ARenameIsTakenBackAndTheFileItReplacedPutBack",
     [](const Folder& f) {
       const int a = OpenRw(f, "a");
       Os::SystemIo::WriteAt(a, "NEW", 0);
       Os::SystemIo::Rename(f.At("a").c_str(), f.At("b").c_str());
     },
     {{"a", "old-a"}, {"b", "old-b"}}},
    {"ARemovedFileComesBackWithItsFlushedBytes",
     [](const Folder& f) {
       const int a = OpenRw(f, "a");
       Os::SystemIo::WriteAt(a, "NEW", 0);
       Os::SystemIo::Close(a);
       Os::SystemIo::Unlink(f.At("a").c_str());
     },
     {{"a", "old-a"}, {"b", "old-b"}}},
    {"NameChangesWithTheFolderFlushedLast",
     [](const Folder& f) {
       Os::SystemIo::Unlink(f.At("a").c_str());
       Os::SystemIo::ReplaceFile(f.At("b"), "new-b", 0644);  // flushes the folder too
     },
     {{"b", "new-b"}}},
};

void PrintTo(const CutCase& cut, std::ostream* out) { *out << cut.Name; }

// A folder holding a = "old-a", b = "old-b".
Folder TwoFiles() {
  const Folder folder{ScratchFiles::MakeFolder("cut")};
  for (const char* name : {"a", "b"}) {
    const int handle = OpenRw(folder, name, O_CREAT);
    Os::SystemIo::WriteAll(handle, std::string("old-") + name);
    Os::SystemIo::Close(handle);
  }
  return folder;
}

Files FilesIn(const Folder& folder) {
  Files files;
  for (const auto& entry : fs::directory_iterator(folder.Path))
    files[entry.path().filename().string()] = ScratchFiles::ReadWhole(entry.path());
  return files;
}

class PowerCut : public testing::TestWithParam<CutCase> {};

TEST_P(PowerCut, LeavesWhatTheDiskHeld) {
  const Folder folder = TwoFiles();
  ASSERT_FALSE(folder.Path.empty());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The cut comes at the first status by name, a call the steps never make.
    Os::SystemIo::Faults::Arm({Os::SystemIo::Faults::Kind::StatPath, 1, Os::SystemIo::Faults::PowerCut});
    GetParam().Steps(folder);
    struct stat status {};
    Os::SystemIo::StatPath(folder.Path.c_str(), status);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(FilesIn(folder), GetParam().Left);
  fs::remove_all(folder.Path);
}

// A plan whose call never comes: the power fails as the run ends, which
// keeps its status.
TEST(PowerCutAtTheEnd, LosesWhatTheRunLeftUnflushed) {
  const Folder folder = TwoFiles();
  ASSERT_FALSE(folder.Path.empty());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Os::SystemIo::Faults::Arm({Os::SystemIo::Faults::Kind::Any, 1000, Os::SystemIo::Faults::PowerCut});
    const int a = OpenRw(folder, "a");
    Os::SystemIo::WriteAt(a, "NEW", 0);
    const int b = OpenRw(folder, "b");
    Os::SystemIo::WriteAt(b, "NEW", 0);
    Os::SystemIo::Sync(b);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(FilesIn(folder), (Files{{"a", "old-a"}, {"b", "NEW-b"}}));
  fs::remove_all(folder.Path);
}

// Bookings of one desk, then the power fails before the desk closes: what
// the ring's turn flushed stays, the rest is completed from the intents at
// the next opening, every booking as often as it was told done.
struct BookingsCut {
  const char* Name;
  std::vector<std::pair<int, std::string>> Bookings;  // plane 0 or 1, passenger
};

// Several rings' worth of intents, every fifth of two units, so a slot's
// last unit is passed over as well.
std::vector<std::pair<int, std::string>> RingAndMore() {
  std::vector<std::pair<int, std::string>> bookings;
  for (int booked = 0; booked < 69; ++booked)
    bookings.emplace_back(booked % 2, (booked % 5 == 4 ? std::string(100, 'L') : "P") +
                                          std::to_string(booked));
  return bookings;
}

const BookingsCut CutBookings[] = {
    {"MoreThanARing", RingAndMore()},
    // The same entry twice on plane 1, and plane 0's longer entry put back
    // first, so the first copy put back lies past the second's text end.
    {"TwoIdenticalOnOnePlane", {{1, "Twin"}, {1, "Twin"}, {0, "A much longer name"}}},
};

class PowerCutAfterBookings : public testing::TestWithParam<BookingsCut> {};

TEST_P(PowerCutAfterBookings, EveryBookingToldDoneStands) {
  const auto& bookings = GetParam().Bookings;
  const Folder folder{ScratchFiles::MakeFolder("ring")};
  ASSERT_FALSE(folder.Path.empty());
  const std::string base = folder.At("vorla.dat");
  BookingDesk::WritePlanes(base, 100, 2, 50);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Os::SystemIo::Faults::Arm({Os::SystemIo::Faults::Kind::Any, 1'000'000, Os::SystemIo::Faults::PowerCut});
    Storage::Home home = Storage::OpenHome(base);
    for (const auto& [plane, name] : bookings) {
      Storage::Passenger passenger;
      passenger.Name = Text::MakeText(name);
      Storage::FoundPlane found;
      Storage::Booking booking = Storage::Booking::SoldOut;
      if (Storage::Failed(Storage::FindPlane(home, static_cast<std::uint16_t>(100 + plane), found)) ||
          Storage::Failed(Storage::ReadyToBook(home)) ||
          Storage::Failed(Storage::Book(home, found.Index, passenger, booking)) ||
          booking != Storage::Booking::Booked)
        _exit(1);
    }
    std::exit(0);  // the power fails here, the desk never closed
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  Storage::Home home = Storage::OpenHome(base);
  std::string notice;
  EXPECT_FALSE(Storage::Failed(Storage::RecoverBase(home, notice))) << notice;
  Storage::CloseHome(home);
  const std::string bytes = ScratchFiles::ReadWhole(base);
  ASSERT_EQ(bytes.size(), 2 * Storage::RecordSize);
  const std::string log = ScratchFiles::ReadWhole(folder.At("vorla.txt"));
  for (int plane = 0; plane < 2; ++plane) {
    Storage::RecordBytes record{};
    std::copy_n(bytes.begin() + plane * Storage::RecordSize, Storage::RecordSize, record.begin());
    const auto booked = std::count_if(bookings.begin(), bookings.end(),
                                      [&](const auto& b) { return b.first == plane; });
    EXPECT_EQ(Storage::DecodeRecord(record).Seat, 50 - booked) << plane;
  }
  for (const auto& booking : bookings) {
    const std::string& name = booking.second;
    const std::string line = "Name: " + name + "\r\n";
    std::size_t times = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++times;
    const auto told = std::count_if(bookings.begin(), bookings.end(),
                                    [&](const auto& b) { return b.second == name; });
    EXPECT_EQ(times, static_cast<std::size_t>(told)) << name;
  }
  fs::remove_all(folder.Path);
}

INSTANTIATE_TEST_SUITE_P(Ring, PowerCutAfterBookings, testing::ValuesIn(CutBookings),
                         [](const testing::TestParamInfo<BookingsCut>& info) {
                           return std::string(info.param.Name);
                         });

INSTANTIATE_TEST_SUITE_P(Seam, PowerCut, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<CutCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
