#pragma once
// Desk processes for the operations tests: each a forked process that
// opens the home as the desk does and books and adds through the desk's own
// steps (FindPlane, ReadyToBook, Book, CancelBooking; CountRecords,
// AddPlane), recording every answer it was given with the request's own
// identity (the passenger's name, the plane's number). Afterwards the
// server's base is held against what the desks were told.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace DeskClients {

// What each desk does.
struct Plan {
  std::string Uri;
  std::string Folder;  // where each desk writes what it was told
  std::string Round;   // starts every passenger's name, so rounds stay apart
  std::vector<std::uint16_t> Planes;  // booked on, one chosen at random each time
  // Every AddEvery-th step adds a plane (0: none): numbers from
  // FirstAdded + desk * AddedPerDesk on, each with AddedSeats free seats.
  // Every desk books on all desks' planes too, so that they vie for the
  // few seats of each; a number not added yet is not found, as a clerk's
  // wrong number is not.
  int AddEvery = 0;
  std::uint16_t FirstAdded = 0;
  std::uint16_t AddedPerDesk = 0;
  std::uint16_t AddedSeats = 0;
  double Seconds = 0;  // 0: until StopDesks
};

// Kept in memory the desks share with the test.
struct Tally {
  std::atomic<std::int64_t> Steps{0};  // each desk operation that returned
  std::atomic<std::int64_t> Booked{0};
  std::atomic<std::int64_t> SoldOut{0};  // told at the booking step
  std::atomic<std::int64_t> Full{0};     // no seat shown free, nothing asked
  std::atomic<std::int64_t> Absent{0};   // a number not added yet
  std::atomic<std::int64_t> Added{0};
  std::atomic<std::int64_t> LongestMs{0};  // the longest one step took
  std::atomic<bool> Failed{false};
  char Failure[400] = {};  // the first failed step and its detail
};

// What the test tells the desks, in the same shared memory.
struct Control {
  std::atomic<int> Ready{0};  // desks connected
  std::atomic<bool> Stop{false};
};

// A test that fails on the way leaves no desk running: the destructor ends
// them (FreeDesks).
struct Desks {
  Desks() = default;
  Desks(const Desks&) = delete;
  Desks& operator=(const Desks&) = delete;
  ~Desks();

  Control* Switch = nullptr;
  Tally* Tallies = nullptr;  // one per desk
  int Count = 0;
  std::size_t Bytes = 0;
  int GoPipe = -1;  // closed by Go: every desk's read of it returns
  std::vector<pid_t> Processes;
  Plan Given;
};

// Forks count desks; each connects (its first step) and waits for Go.
// ASSERT on the result: every desk connected within the deadline.
testing::AssertionResult StartDesks(Desks& desks, int count, const Plan& plan, int seconds);
void Go(Desks& desks);
void StopDesks(Desks& desks);
// Every desk ended by itself (status 0) within the deadline; the others
// are killed.
testing::AssertionResult WaitForDesks(Desks& desks, int seconds);
void FreeDesks(Desks& desks);

// Planes 1 to count for the desks, each with seats free, but the first
// fewUpTo with fewSeats: their bytes to load, and each one's seats in
// seats.
std::string LoadedPlanes(std::map<std::uint16_t, std::uint16_t>& seats, const char* destination,
                         std::uint16_t count, std::uint16_t seatsEach, std::uint16_t fewUpTo = 0,
                         std::uint16_t fewSeats = 0);

// Each desk's steps so far.
std::vector<std::int64_t> StepsNow(const Desks& desks);
// Every desk has done at least more steps than it had before.
bool EveryDeskPast(const Desks& desks, const std::vector<std::int64_t>& before, std::int64_t more);
// Every desk has done at least steps steps.
bool EveryDeskPast(const Desks& desks, std::int64_t steps);

std::int64_t Sum(const Desks& desks, std::atomic<std::int64_t> Tally::*field);
std::int64_t Longest(const Desks& desks);
// The failed desks' first failures, one a line; empty when none failed.
std::string Failures(const Desks& desks);

// What the desks were told, from their records.
struct Told {
  std::multiset<std::string> Booked;  // passengers' names
  std::set<std::string> SoldOut;
  std::multiset<std::uint16_t> Added;  // planes' numbers
};
Told ReadTold(const Plan& plan, int count);

// The server's base against what the desks were told: every passenger of
// the round told booked is there exactly once and no other of the round;
// every plane is there once, and only those of initialSeats (the planes
// loaded and those told added); on every plane, seats sold (as it started
// less what is left) equal its entries.
testing::AssertionResult EveryAnswerHolds(const std::string& uri, const Plan& plan, const Told& told,
                                          const std::map<std::uint16_t, std::uint16_t>& initialSeats);

}  // namespace DeskClients
