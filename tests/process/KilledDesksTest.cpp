// Many desks booking at once, killed with SIGKILL at random moments and
// started again: once the base is opened after the last kill, every seat
// sold has its entry in the log and every entry its seat.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "storage/Home.h"
#include "storage/PassengerEntry.h"
#include "BookingDesk.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;

constexpr int Desks = 24;
constexpr int Planes = 4;
constexpr std::uint16_t Seats = 5000;
constexpr auto RunFor = std::chrono::seconds(3);

std::uint16_t PlaneNumber(int plane) { return static_cast<std::uint16_t>(100 + plane); }

pid_t StartDesk(int desk, const std::string& base) {
  const pid_t child = fork();
  if (child == 0) BookingDesk::BookUntilSoldOut(desk, base, PlaneNumber(desk % Planes));
  return child;
}

TEST(KilledDesks, NoEntryWithoutItsSeatAndNoSeatWithoutItsEntry) {
  const fs::path folder = ScratchFiles::MakeFolder("killed");
  ASSERT_FALSE(folder.empty());
  const std::string base = (folder / "vorla.dat").string();
  BookingDesk::WritePlanes(base, PlaneNumber(0), Planes, Seats, "Oslo");
  std::vector<pid_t> desks(Desks);
  for (int desk = 0; desk < Desks; ++desk) desks[desk] = StartDesk(desk, base);
  // A kill every few milliseconds at a moment no desk can foresee: in the
  // middle of a search, a journal, an entry or a seat.
  std::mt19937 random(20261224);
  int kills = 0;
  const auto end = std::chrono::steady_clock::now() + RunFor;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    const int desk = static_cast<int>(random() % Desks);
    kill(desks[desk], SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(desks[desk], &status, 0), desks[desk]);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "a desk stopped on a failure: " << WEXITSTATUS(status);
    ++kills;
    desks[desk] = StartDesk(desk, base);
  }
  for (const pid_t desk : desks) {
    kill(desk, SIGKILL);
    int status = 0;
    waitpid(desk, &status, 0);
  }

  // The next opening rolls back what the last kills left.
  Storage::Home home = Storage::OpenHome(base);
  std::vector<Storage::RecordBytes> records;
  ASSERT_EQ(Storage::ReadRecords(home, 0, Planes, records).Detail, "");
  ASSERT_EQ(records.size(), static_cast<std::size_t>(Planes));
  Storage::CloseHome(home);
  std::map<int, int> entries;
  std::ifstream log(folder / "vorla.txt", std::ios::binary);
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines)
    if (line.starts_with(Storage::PlaneNumberLabel))
      ++entries[std::stoi(line.substr(Storage::PlaneNumberLabel.size()))];
  EXPECT_EQ(lines % 7, 0) << "a torn entry";
  int sold = 0;
  int entriesWithoutSeat = 0;
  int seatsWithoutEntry = 0;
  for (int plane = 0; plane < Planes; ++plane) {
    const int soldHere = Seats - Storage::DecodeRecord(records[plane]).Seat;
    const int logged = entries[PlaneNumber(plane)];
    sold += soldHere;
    entriesWithoutSeat += std::max(0, logged - soldHere);
    seatsWithoutEntry += std::max(0, soldHere - logged);
  }
  EXPECT_EQ(entriesWithoutSeat, 0);
  EXPECT_EQ(seatsWithoutEntry, 0);
  EXPECT_GT(sold, 0);
  std::cout << "[ figure   ] " << Desks << " desks, " << kills << " kills, " << sold
            << " bookings: " << entriesWithoutSeat << " entries without a seat, "
            << seatsWithoutEntry << " seats without an entry\n";
  fs::remove_all(folder);
}

}  // namespace
