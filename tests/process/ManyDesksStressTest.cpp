// Many processes on one base folder at once, each booking, adding and reading
// through the desk's own steps, with more booking attempts than seats.
// Afterwards the files must account for every step: no seat sold twice, no
// entry or plane lost or cut.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "storage/file/BaseFile.h"
#include "storage/Home.h"
#include "storage/PassengerEntry.h"
#include "Planes.h"
#include "ScratchFiles.h"

namespace {

namespace fs = std::filesystem;

constexpr int Desks = 8;
constexpr int StepsPerDesk = 25;  // each a booking attempt, an added plane and a full read
constexpr std::uint16_t Seats = 60;  // fewer than the Desks * StepsPerDesk attempts
constexpr std::uint16_t BookedNumber = 512;

Storage::PlaneRecord MakePlane(std::uint16_t number, std::string_view destination, std::uint16_t seats) {
  return Planes::Plane({.Number = number,
                        .Destination = destination,
                        .Distance = 1000,
                        .Departure = {45, 7},
                        .Price = 300,
                        .Seat = seats});
}

// Every added plane says who added it, twice over, so a record made of two
// half records shows.
std::uint16_t AddedNumber(int desk, int step) { return static_cast<std::uint16_t>(1000 + desk * 100 + step); }
std::string AddedDestination(std::uint16_t number) { return "Added " + std::to_string(number); }
std::string PassengerName(int desk, int step) {
  return "Desk " + std::to_string(desk) + " step " + std::to_string(step);
}

const std::vector<Storage::PlaneRecord> StartPlanes = {
    MakePlane(101, "Berlin", 120), MakePlane(BookedNumber, "Lisbon", Seats),
    MakePlane(900, "Rio", 40)};

// Ends the desk when a step failed: its code is the exit status.
void Checked(const Storage::Status& status) {
  if (Storage::Failed(status)) _exit(static_cast<int>(status.Why));
}

// Every record read is one of the start planes or a whole added one.
bool ReadsWhole(Storage::Home& home) {
  bool whole = true;
  std::vector<Storage::RecordBytes> records;
  for (std::uint64_t next = 0;; next += records.size()) {
    Checked(Storage::ReadRecords(home, next, 64, records));
    if (records.empty()) break;
    for (const Storage::RecordBytes& bytes : records) {
      const Storage::PlaneRecord plane = Storage::DecodeRecord(bytes);
      if (plane.Number >= 1000)
        whole = whole && plane.Destination.View() == AddedDestination(plane.Number);
      else
        whole = whole && (plane.Number == 101 || plane.Number == BookedNumber || plane.Number == 900);
    }
  }
  return whole;
}

// One desk's run; what it was told goes to the report pipe as
// "booked refused torn" and the names it booked, a line each.
[[noreturn]] void RunDesk(int desk, const std::string& folder, int start, int report) {
  if (chdir(folder.c_str()) != 0) _exit(90);
  char go = 0;
  if (read(start, &go, 1) < 0) _exit(91);  // all desks begin together
  Storage::Home home = Storage::OpenHome(Storage::File::BaseFileName);
  int booked = 0;
  int refused = 0;
  int torn = 0;
  std::string names;
  for (int step = 0; step < StepsPerDesk; ++step) {
    Storage::FoundPlane found;
    Checked(Storage::FindPlane(home, BookedNumber, found));
    if (found.Index < 0) _exit(92);
    Checked(Storage::ReadyToBook(home));
    Storage::Passenger passenger;
    passenger.Name = Text::MakeText(PassengerName(desk, step));
    passenger.Passport = Text::MakeText("P" + std::to_string(desk));
    passenger.SeatLabel = Text::MakeText("1A");
    Storage::Booking booking = Storage::Booking::SoldOut;
    Checked(Storage::Book(home, found.Index, passenger, booking));
    if (booking == Storage::Booking::Booked) {
      ++booked;
      names += PassengerName(desk, step) + "\n";
    } else {
      ++refused;
      Checked(Storage::CancelBooking(home));
    }
    const std::uint16_t number = AddedNumber(desk, step);
    Checked(Storage::AddPlane(home, Storage::EncodeRecord(MakePlane(number, AddedDestination(number), 9))));
    if (!ReadsWhole(home)) ++torn;
  }
  Storage::CloseHome(home);
  const std::string line = std::to_string(booked) + " " + std::to_string(refused) + " " +
                           std::to_string(torn) + "\n" + names;
  if (write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(93);
  _exit(0);
}

TEST(ManyDesksStress, EveryStepIsAccountedForAndNoSeatIsSoldTwice) {
  const std::string folder = ScratchFiles::MakeFolder("stress").string();
  ASSERT_FALSE(folder.empty());
  Planes::WriteBase(folder + "/vorla.dat", StartPlanes);

  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> desks;
  std::vector<int> reports;
  for (int desk = 0; desk < Desks; ++desk) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(start[1]);
      close(report[0]);
      RunDesk(desk, folder, start[0], report[1]);
    }
    close(report[1]);
    desks.push_back(child);
    reports.push_back(report[0]);
  }
  close(start[0]);
  close(start[1]);  // the start: every desk's read returns

  int booked = 0;
  int refused = 0;
  int torn = 0;
  std::multiset<std::string> bookedNames;
  for (int desk = 0; desk < Desks; ++desk) {
    int status = 0;
    ASSERT_EQ(waitpid(desks[desk], &status, 0), desks[desk]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "desk " << desk << " ended with status " << status;
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = read(reports[desk], chunk, sizeof chunk)) > 0;) text.append(chunk, got);
    close(reports[desk]);
    std::istringstream lines(text);
    int b = 0, r = 0, t = 0;
    lines >> b >> r >> t;
    booked += b;
    refused += r;
    torn += t;
    std::string name;
    std::getline(lines, name);
    while (std::getline(lines, name)) bookedNames.insert(name);
  }

  EXPECT_EQ(booked + refused, Desks * StepsPerDesk);
  EXPECT_EQ(booked, Seats) << "more attempts than seats: every seat is sold, none twice";
  EXPECT_EQ(torn, 0) << "a read saw part of a record being written";

  // The log: whole entries one after another, one for each booking told so.
  const std::string log = ScratchFiles::ReadWhole(folder + "/vorla.txt");
  std::multiset<std::string> loggedNames;
  std::size_t at = 0;
  bool whole = true;
  while (at < log.size() && whole) {
    std::vector<std::string> entry;
    for (int line = 0; line < 7 && whole; ++line) {
      const std::size_t end = log.find("\r\n", at);
      whole = end != std::string::npos;
      if (whole) entry.push_back(log.substr(at, end - at));
      at = end + 2;
    }
    if (!whole) break;
    for (std::size_t i = 0; i < Storage::EntryLabels.size(); ++i)
      whole = whole && entry[i].starts_with(Storage::EntryLabels[i]);
    whole = whole && entry[2] == "Plane number: 512" && entry[3] == "Destination: Lisbon" &&
            entry[6] == std::string(Storage::SeparatorLength, '-');
    if (whole) loggedNames.insert(entry[0].substr(Storage::NameLabel.size()));
  }
  EXPECT_TRUE(whole) << "a cut or mixed entry before byte " << at;
  EXPECT_EQ(loggedNames, bookedNames);
  EXPECT_EQ(loggedNames.size(), static_cast<std::size_t>(Seats));

  // The base: whole records only; the seat down by the entries, the others
  // untouched, every added plane there once and whole.
  const std::string base = ScratchFiles::ReadWhole(folder + "/vorla.dat");
  ASSERT_EQ(base.size() % Storage::RecordSize, 0u);
  ASSERT_EQ(base.size() / Storage::RecordSize, StartPlanes.size() + Desks * StepsPerDesk);
  Storage::PlaneRecord sold = StartPlanes[1];
  sold.Seat = static_cast<std::uint16_t>(Seats - loggedNames.size());
  EXPECT_EQ(base.substr(0, 3 * Storage::RecordSize),
            Planes::Bytes(StartPlanes[0]) + Planes::Bytes(sold) + Planes::Bytes(StartPlanes[2]));
  std::set<std::string> added;
  std::map<int, int> lastStep;  // each desk's planes in the order it added them
  bool inOrder = true;
  for (std::size_t offset = 3 * Storage::RecordSize; offset < base.size(); offset += Storage::RecordSize) {
    const std::string record = base.substr(offset, Storage::RecordSize);
    added.insert(record);
    const int number = static_cast<std::uint8_t>(record[0]) | static_cast<std::uint8_t>(record[1]) << 8;
    const int desk = (number - 1000) / 100;
    const int step = (number - 1000) % 100;
    inOrder = inOrder && (!lastStep.contains(desk) || lastStep[desk] < step);
    lastStep[desk] = step;
  }
  EXPECT_TRUE(inOrder);
  std::set<std::string> expected;
  for (int desk = 0; desk < Desks; ++desk)
    for (int step = 0; step < StepsPerDesk; ++step)
      expected.insert(Planes::Bytes(MakePlane(AddedNumber(desk, step),
                                        AddedDestination(AddedNumber(desk, step)), 9)));
  EXPECT_EQ(added, expected);

  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
