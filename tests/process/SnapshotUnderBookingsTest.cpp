// A snapshot (what copy, export and check read) is of one moment while eight
// desks book: in every one, each plane's seats sold equal its entries in
// the log read with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "storage/Home.h"
#include "storage/PassengerEntry.h"
#include "BookingDesk.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;

// Forks desk processes that book without pause while the parent, with its own Home on the same
// base, takes snapshot after snapshot. Within each one it reads the plane records and the whole
// log, then counts the planes whose sold seats differ from their log entries. The desks are killed
// only after the last snapshot, and a single mismatch fails the test.
constexpr int Desks = 8;
constexpr int Planes = 3;
// High enough to keep the desks busy through the run, yet within the 65535 a uint16_t holds.
constexpr std::uint16_t Seats = 60000;
constexpr int Snapshots = 20;
constexpr auto Longest = std::chrono::seconds(10);

std::uint16_t PlaneNumber(int plane) { return static_cast<std::uint16_t>(300 + plane); }

TEST(SnapshotUnderBookings, SeatsSoldEqualEntriesInEverySnapshot) {
  const fs::path folder = ScratchFiles::MakeFolder("snapshot");
  ASSERT_FALSE(folder.empty());
  const std::string base = (folder / "vorla.dat").string();
  BookingDesk::WritePlanes(base, PlaneNumber(0), Planes, Seats);
  std::vector<pid_t> desks;
  for (int desk = 0; desk < Desks; ++desk) {
    const pid_t child = fork();
    // Desks share planes: 0, 3 and 6 book plane 300, 1, 4 and 7 plane 301, 2 and 5 plane 302. The
    // child must end inside this call, or it would go on forking desks itself.
    if (child == 0) BookingDesk::BookUntilSoldOut(desk, base, PlaneNumber(desk % Planes));
    desks.push_back(child);
  }
  // Opened after the forks, so no desk inherits this process's open files.
  Storage::Home home = Storage::OpenHome(base);
  int mixed = 0;
  int taken = 0;
  int sold = 0;
  const auto until = std::chrono::steady_clock::now() + Longest;
  const fs::path logPath = folder / "vorla.txt";
  std::uintmax_t seen = 0;
  for (; taken < Snapshots && std::chrono::steady_clock::now() < until; ++taken) {
    // Each snapshot while the desks book: some entries after the last one.
    std::error_code none;
    while (fs::file_size(logPath, none) < seen + 8'000 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    seen = fs::file_size(logPath, none);
    // Both reads must fall between BeginSnapshot and EndSnapshot; a booking landing between them
    // would otherwise show in the log but not in the records.
    ASSERT_EQ(Storage::BeginSnapshot(home).Detail, "");
    std::vector<Storage::RecordBytes> records;
    ASSERT_EQ(Storage::ReadRecords(home, 0, Planes, records).Detail, "");
    std::string log;
    Storage::LogCursor cursor;
    for (std::string piece;; log += piece) {
      ASSERT_EQ(Storage::ReadLog(home, cursor, piece).Detail, "");
      if (piece.empty()) break;
    }
    Storage::EndSnapshot(home);
    std::map<int, int> entries;
    // Searched only once the pieces are joined, as a label may be split between two. stoi stops at
    // the line end within the six characters.
    for (std::size_t at = log.find(Storage::PlaneNumberLabel); at != std::string::npos;
         at = log.find(Storage::PlaneNumberLabel, at + 1))
      ++entries[std::stoi(log.substr(at + Storage::PlaneNumberLabel.size(), 6))];
    sold = 0;
    for (int plane = 0; plane < Planes; ++plane) {
      const int soldHere = Seats - Storage::DecodeRecord(records[plane]).Seat;
      sold += soldHere;
      // A plane without entries counts as 0 here. With Seat at 59990, 10 entries are expected.
      if (soldHere != entries[PlaneNumber(plane)]) ++mixed;
    }
  }
  Storage::CloseHome(home);
  // Reaped before the folder is removed, so no desk is still writing in it.
  for (const pid_t desk : desks) {
    kill(desk, SIGKILL);
    int status = 0;
    waitpid(desk, &status, 0);
  }
  EXPECT_EQ(mixed, 0) << "planes whose seats and entries disagree, over all snapshots";
  // Without a booking, 0 would equal 0 on every plane and prove nothing.
  EXPECT_GT(sold, 0);
  std::cout << "[ figure   ] " << taken << " snapshots under " << Desks << " booking desks, "
            << sold << " bookings in the last, " << mixed << " planes mixed\n";
  fs::remove_all(folder);
}

}  // namespace
