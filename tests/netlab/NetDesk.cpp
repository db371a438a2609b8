// One desk of the network test bed (tools/netlab), started inside a site's
// network namespace. It makes the calls the desk's screens make, through the
// storage library, and appends what it was told to its record, one line an
// answer, written only once the answer is in:
//
//   B NAME PLANE START_MS TOOK_MS   booked
//   S NAME PLANE START_MS TOOK_MS   sold out (told at the booking step)
//   F - PLANE START_MS TOOK_MS      no seat shown free: nothing asked
//   P - PLANE START_MS TOOK_MS      a plane added
//   X NAME PLANE START_MS TOOK_MS CODE DETAIL
//                                   stopped: the step failed, as the desk
//                                   stops with that code (NAME "-" for an add)
//
// START_MS is the wall clock in milliseconds, so that the bed can lay each
// operation beside the faults it applied; TOOK_MS is the clerk's wait, from
// finding the plane to the answer. After an X line the desk ends with 3, as
// the desk stops; the bed starts another in its place.
//
//   orvellan_netdesk run URI RECORD PREFIX PLANES SECONDS FIRST_ADDED ADDS VIED
//
// PLANES is "LOW-HIGH", the loaded planes booked on; every sixteenth
// operation adds one of ADDS planes numbered from FIRST_ADDED, with three
// seats; half the other operations book on a plane of VIED ("LOW-HIGH"),
// the numbers the desks of the bed add, so that desks vie for their last
// seats and some are told sold out. A number there not added yet is not
// found, as a clerk's wrong number is not:
//
//   N - PLANE START_MS TOOK_MS      no such plane
//
// SIGTERM ends the desk between operations (status 0).
//
//   orvellan_netdesk steps URI COUNT
//
// times each menu step COUNT times on a base with planes 1..: find a plane,
// a listing's first page, adding a plane (the count shown, then the plane,
// at numbers from 60000 on), a booking (ready, then book, on plane 1);
// prints "STEP median_ms" lines.
//
//   orvellan_netdesk load URI COUNT SEATS
//
// makes the desk's tables and adds planes 1..COUNT with SEATS free seats each.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Planes.h"
#include "screens/StopCodes.h"
#include "storage/Home.h"
#include "storage/PlaneRecord.h"
#include "text/CountedString.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int AddEvery = 16;
constexpr std::uint16_t AddedSeats = 3;
constexpr std::size_t ListingFetch = 64;  // as the listing fetches a page
constexpr std::uint16_t FirstTimedAdd = 60000;

std::atomic<bool> Ending{false};

void OnTerm(int) { Ending = true; }

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "orvellan_netdesk: %s\n", what.c_str());
  std::exit(2);
}

std::int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t SinceMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

Storage::Passenger PassengerNamed(const std::string& name) {
  Storage::Passenger passenger;
  passenger.Name = Text::MakeText(name);
  passenger.Passport = Text::MakeText("4711");
  passenger.SeatLabel = Text::MakeText("1A");
  return passenger;
}

// Control bytes and line ends out of a server's message, so that a record
// stays one line.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return text;
}

struct Record {
  int File = -1;
  void Write(const std::string& line) const {
    const std::string text = line + "\n";
    if (write(File, text.data(), text.size()) != static_cast<ssize_t>(text.size())) Die("writing the record");
  }
};

std::pair<std::uint16_t, std::uint16_t> RangeOf(const std::string& text) {
  const auto dash = text.find('-');
  if (dash == std::string::npos) Die("PLANES is LOW-HIGH");
  const int low = std::atoi(text.substr(0, dash).c_str());
  const int high = std::atoi(text.substr(dash + 1).c_str());
  if (low < 1 || high < low || high > 65535) Die("PLANES is LOW-HIGH");
  return {static_cast<std::uint16_t>(low), static_cast<std::uint16_t>(high)};
}

int Run(char** argv) {
  const std::string uri = argv[2];
  const std::string prefix = argv[4];
  const auto [low, high] = RangeOf(argv[5]);
  const double seconds = std::atof(argv[6]);
  const int firstAdded = std::atoi(argv[7]);
  const int adds = std::atoi(argv[8]);
  const auto [viedLow, viedHigh] = RangeOf(argv[9]);
  Record record{open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)};
  if (record.File < 0) Die(std::string("cannot open ") + argv[3]);
  struct sigaction term = {};
  term.sa_handler = OnTerm;
  sigaction(SIGTERM, &term, nullptr);

  Storage::Home home = Storage::OpenHome(uri);
  std::mt19937 draw(std::random_device{}());
  int added = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (long n = 0; !Ending && Clock::now() < end; ++n) {
    const std::int64_t startWall = WallMs();
    const auto start = Clock::now();
    auto stopped = [&](const std::string& name, std::uint16_t plane, const Storage::Status& status) {
      record.Write("X " + name + " " + std::to_string(plane) + " " + std::to_string(startWall) + " " +
                   std::to_string(SinceMs(start)) + " " + std::to_string(Screens::StopCodeOf(status)) + " " +
                   OneLine(status.Detail));
      Storage::CloseHome(home);
      std::exit(3);
    };
    auto told = [&](const char* kind, const std::string& name, std::uint16_t plane) {
      record.Write(std::string(kind) + " " + name + " " + std::to_string(plane) + " " +
                   std::to_string(startWall) + " " + std::to_string(SinceMs(start)));
    };
    if (n % AddEvery == AddEvery - 1 && added < adds) {
      const auto number = static_cast<std::uint16_t>(firstAdded + added);
      // As "Add records" does: the count shown first, then the plane.
      std::uint64_t count = 0;
      Storage::Status status = Storage::CountRecords(home, count);
      if (!Storage::Failed(status)) status = Storage::AddPlane(home, Planes::AddedPlane(number, AddedSeats));
      if (Storage::Failed(status)) stopped("-", number, status);
      told("P", "-", number);
      ++added;
      continue;
    }
    const bool vied = draw() % 2 == 0;
    const auto number = vied ? static_cast<std::uint16_t>(viedLow + draw() % (viedHigh - viedLow + 1))
                             : static_cast<std::uint16_t>(low + draw() % (high - low + 1));
    const std::string name = prefix + "n" + std::to_string(n);
    Storage::FoundPlane found;
    Storage::Status status = Storage::FindPlane(home, number, found);
    if (Storage::Failed(status)) stopped(name, number, status);
    if (found.Index < 0 && !vied)
      stopped(name, number, Storage::Status{Storage::Cause::None, 0, "plane not found"});
    if (found.Index < 0) {
      told("N", "-", number);
      continue;
    }
    if (Storage::DecodeRecord(found.Record).Seat == 0) {
      told("F", "-", number);
      continue;
    }
    status = Storage::ReadyToBook(home);
    if (Storage::Failed(status)) stopped(name, number, status);
    Storage::Booking booking = Storage::Booking::SoldOut;
    status = Storage::Book(home, found.Index, PassengerNamed(name), booking);
    if (Storage::Failed(status)) stopped(name, number, status);
    if (booking == Storage::Booking::Booked) {
      told("B", name, number);
    } else {
      told("S", name, number);
      status = Storage::CancelBooking(home);
      if (Storage::Failed(status)) stopped("-", number, status);
    }
  }
  Storage::CloseHome(home);
  close(record.File);
  return 0;
}

// Median of count timings of one step.
template <typename Step>
double MedianMs(int count, Step step) {
  std::vector<double> took;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const Storage::Status status = step(i);
    took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (Storage::Failed(status)) Die("a timed step failed: " + status.Detail);
  }
  std::sort(took.begin(), took.end());
  return took[took.size() / 2];
}

int Steps(char** argv) {
  Storage::Home home = Storage::OpenHome(argv[2]);
  const int count = std::max(1, std::atoi(argv[3]));
  std::uint64_t planes = 0;
  // The first call connects: not a step a clerk waits for at each turn.
  if (Storage::Failed(Storage::CountRecords(home, planes)) || planes == 0)
    Die("no base with planes at the URI");
  std::vector<Storage::RecordBytes> page;
  const double find = MedianMs(count, [&](int i) {
    Storage::FoundPlane found;
    return Storage::FindPlane(home, static_cast<std::uint16_t>(1 + i % planes), found);
  });
  const double listing =
      MedianMs(count, [&](int) { return Storage::ReadRecords(home, 0, ListingFetch, page); });
  const double add = MedianMs(count, [&](int i) {
    std::uint64_t shown = 0;
    const Storage::Status status = Storage::CountRecords(home, shown);
    if (Storage::Failed(status)) return status;
    return Storage::AddPlane(home, Planes::AddedPlane(static_cast<std::uint16_t>(FirstTimedAdd + i), 10));
  });
  // From the passenger's plane shown to the answer: ready, then book.
  Storage::FoundPlane found;
  if (Storage::Failed(Storage::FindPlane(home, 1, found)) || found.Index < 0) Die("no plane 1 to book on");
  const double book = MedianMs(count, [&](int i) {
    Storage::Status status = Storage::ReadyToBook(home);
    Storage::Booking booking = Storage::Booking::SoldOut;
    if (!Storage::Failed(status))
      status = Storage::Book(home, found.Index, PassengerNamed("steps" + std::to_string(i)), booking);
    return status;
  });
  std::printf("find %.1f\nlisting %.1f\nadd %.1f\nbook %.1f\n", find, listing, add, book);
  Storage::CloseHome(home);
  return 0;
}

int Load(char** argv) {
  Storage::Home home = Storage::OpenHome(argv[2]);
  const int count = std::atoi(argv[3]);
  const int seats = std::atoi(argv[4]);
  bool created = false;
  const Storage::Status made = Storage::CreateBase(home, created);
  if (Storage::Failed(made) || !created) Die("making the base: " + made.Detail);
  for (int number = 1; number <= count; ++number) {
    const Storage::Status status = Storage::AddPlane(
        home, Planes::AddedPlane(static_cast<std::uint16_t>(number), static_cast<std::uint16_t>(seats)));
    if (Storage::Failed(status)) Die("adding plane " + std::to_string(number) + ": " + status.Detail);
  }
  Storage::CloseHome(home);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "run" && argc == 10) return Run(argv);
  if (mode == "steps" && argc == 4) return Steps(argv);
  if (mode == "load" && argc == 5) return Load(argv);
  std::fprintf(stderr,
               "usage: orvellan_netdesk run URI RECORD PREFIX LOW-HIGH SECONDS FIRST_ADDED ADDS VIED\n"
               "       orvellan_netdesk steps URI COUNT\n"
               "       orvellan_netdesk load URI COUNT SEATS\n");
  return 2;
}
