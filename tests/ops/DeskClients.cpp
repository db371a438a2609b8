/*
 * Runs a number of desks as forked processes that book and add planes on one base, and afterwards
 * compares what they were told with what the base holds. StartDesks forks them and waits until
 * they are connected, Go lets them begin together, StopDesks asks them to end, and WaitForDesks
 * collects their exit statuses. Meanwhile the test follows them through counters in memory shared
 * with the children. The answers themselves go to one file a desk, which ReadTold gathers for
 * EveryAnswerHolds.
 */
#include "DeskClients.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <thread>

#include "Planes.h"
#include "storage/Home.h"
#include "storage/PassengerEntry.h"
#include "storage/server/ServerBase.h"

namespace DeskClients {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string ToldFile(const Plan& plan, int desk) {
  return plan.Folder + "/desk" + std::to_string(desk) + ".told";
}

// One desk's life; its exit status is 0 when every step was done.
[[noreturn]] void RunDesk(const Plan& plan, int desks, int desk, Control& control, Tally& tally,
                          int go) {
  // The default wait for a server that cannot be reached, whatever the
  // test's own environment says.
  unsetenv(Storage::Server::ServerWaitVariable);
  // Opened for appending, so a second run with the same folder and desk number adds to the lines
  // already there.
  const int told = open(ToldFile(plan, desk).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  Storage::Home home = Storage::OpenHome(plan.Uri);
  // Ends the process, so code after a failed step may rely on the step's results. The text is
  // stored before the flag because Failures reads it only once Failed is set; a text longer than
  // the field is cut.
  auto fail = [&](const std::string& what) {
    std::snprintf(tally.Failure, sizeof tally.Failure, "desk %d: %s", desk, what.c_str());
    tally.Failed = true;
    _exit(1);
  };
  // Each step timed; a failed one ends the desk as the screens would stop it.
  auto step = [&](const char* what, auto call) {
    const auto start = Clock::now();
    const Storage::Status status = call();
    const std::int64_t took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Raises the maximum: a failed exchange loads the present value into longest, and the loop
    // ends once that is no smaller than took.
    std::int64_t longest = tally.LongestMs;
    while (took > longest && !tally.LongestMs.compare_exchange_weak(longest, took)) {
    }
    // Counted before the status is looked at, so a step that failed is in Steps and LongestMs too.
    ++tally.Steps;
    if (Storage::Failed(status))
      fail(std::string(what) + " failed with cause " + std::to_string(static_cast<int>(status.Why)) + ": " +
           status.Detail);
  };
  // Written straight to the file without a buffer, so the lines are kept when the process leaves
  // through _exit.
  auto record = [&](const std::string& line) {
    const std::string text = line + "\n";
    if (write(told, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail("record " + line);
  };
  if (told < 0) fail("open " + ToldFile(plan, desk));

  std::uint64_t count = 0;
  step("connect", [&] { return Storage::CountRecords(home, count); });
  ++control.Ready;
  char byte;
  // Nothing is ever written to the pipe: read returns 0 when the last writing end is closed, which
  // is what Go does. Only an interrupted read is repeated.
  while (read(go, &byte, 1) < 0 && errno == EINTR) {
  }
  close(go);

  // A fixed seed for each desk (17 for desk 0, 7936 for desk 1) repeats its draws from run to run;
  // how the desks' steps interleave still varies.
  std::mt19937 draw(static_cast<unsigned>(desk * 7919 + 17));
  std::uint16_t added = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(plan.Seconds);
  // Stop is looked at only between operations, so a desk asked to end finishes its booking and
  // records the answer first. With Seconds at 0 or below, Stop is the only end.
  for (long n = 0; !control.Stop && (plan.Seconds <= 0 || Clock::now() < end); ++n) {
    // With AddEvery 4 the rounds 3, 7 and 11 add a plane, until AddedPerDesk is reached. The test
    // for 0 comes first because the remainder would divide by it.
    if (plan.AddEvery > 0 && n % plan.AddEvery == plan.AddEvery - 1 && added < plan.AddedPerDesk) {
      // Desks get ranges that do not overlap: with FirstAdded 1000 and AddedPerDesk 10, desk 2
      // adds 1020 to 1029.
      const auto number = static_cast<std::uint16_t>(plan.FirstAdded + desk * plan.AddedPerDesk + added);
      // As "Add records" does: the count shown first, then the plane.
      step("count", [&] { return Storage::CountRecords(home, count); });
      step("add", [&] { return Storage::AddPlane(home, Planes::AddedPlane(number, plan.AddedSeats)); });
      record("P " + std::to_string(number));
      ++tally.Added;
      ++added;
      continue;
    }
    // Half the time one of the planes added: any desk's, among as many as
    // this one has added, so mostly planes there, their few seats vied for.
    const bool loaded = plan.AddEvery == 0 || draw() % 2 == 0;
    const auto number =
        loaded ? plan.Planes[draw() % plan.Planes.size()]
               : static_cast<std::uint16_t>(plan.FirstAdded + draw() % desks * plan.AddedPerDesk +
                                            draw() % (added + 1));
    Storage::FoundPlane found;
    step("find", [&] { return Storage::FindPlane(home, number, found); });
    // A loaded plane must be there; an added one may not have been added yet by its desk and is
    // only counted as absent.
    if (found.Index < 0 && loaded) fail("plane " + std::to_string(number) + " not found");
    if (found.Index < 0) {
      ++tally.Absent;
      continue;
    }
    if (Storage::DecodeRecord(found.Record).Seat == 0) {
      ++tally.Full;
      continue;
    }
    step("ready", [&] { return Storage::ReadyToBook(home); });
    // Unique within a round, as n only grows and the letters keep the numbers apart: desk 1 at 23
    // gives D1N23, desk 12 at 3 gives D12N3. EveryAnswerHolds counts entries by this name.
    const std::string name = plan.Round + "D" + std::to_string(desk) + "N" + std::to_string(n);
    Storage::Passenger passenger;
    passenger.Name = Text::MakeText(name);
    passenger.Passport = Text::MakeText(std::string("P").append(std::to_string(n)));
    passenger.SeatLabel = Text::MakeText("1A");
    Storage::Booking booking = Storage::Booking::SoldOut;
    step("book", [&] { return Storage::Book(home, found.Index, passenger, booking); });
    if (booking == Storage::Booking::Booked) {
      record("B " + name);
      ++tally.Booked;
    } else {
      record("S " + name);
      ++tally.SoldOut;
      step("cancel", [&] { return Storage::CancelBooking(home); });
    }
  }
  Storage::CloseHome(home);
  close(told);
  // Not exit or return: the child is a copy of the test process and must not run its exit handlers
  // or flush its copied output buffers.
  _exit(0);
}

// Gives the text between the label and the first line end, or the whole rest if there is none; an
// entry that does not begin with the label gives an empty name.
std::string NameOf(std::string_view entry) {
  if (!entry.starts_with(Storage::NameLabel)) return {};
  entry.remove_prefix(Storage::NameLabel.size());
  return std::string(entry.substr(0, entry.find("\r\n")));
}

// Rows of a statement with binary results; fails the whole check on an error.
struct Rows {
  PGresult* Result = nullptr;
  ~Rows() { PQclear(Result); }
};

}  // namespace

testing::AssertionResult StartDesks(Desks& desks, int count, const Plan& plan, int seconds) {
  desks.Count = count;
  desks.Given = plan;
  desks.Bytes = sizeof(Control) + sizeof(Tally) * static_cast<std::size_t>(count);
  // Shared and made before the forks, so that parent and children see the same counters; private
  // memory would be copied at the fork and the parent would see no progress.
  void* memory = mmap(nullptr, desks.Bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return testing::AssertionFailure() << "mmap: " << std::strerror(errno);
  desks.Switch = new (memory) Control;
  desks.Tallies = new (static_cast<char*>(memory) + sizeof(Control)) Tally[count];
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) return testing::AssertionFailure() << "pipe: " << std::strerror(errno);
  desks.GoPipe = go[1];
  for (int desk = 0; desk < count; ++desk) {
    const pid_t child = fork();
    if (child < 0) return testing::AssertionFailure() << "fork: " << std::strerror(errno);
    if (child == 0) {
      // A child that kept its copy of the writing end would hold the pipe open, and no desk would
      // see the end that Go makes.
      close(go[1]);
      RunDesk(plan, count, desk, *desks.Switch, desks.Tallies[desk], go[0]);
    }
    desks.Processes.push_back(child);
  }
  close(go[0]);
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  // A desk that has failed never becomes ready, so its failure ends the wait before the deadline.
  while (desks.Switch->Ready < count && Failures(desks).empty() && Clock::now() < end)
    std::this_thread::sleep_for(20ms);
  if (desks.Switch->Ready < count)
    return testing::AssertionFailure() << desks.Switch->Ready << " of " << count
                                       << " desks connected\n" << Failures(desks);
  return testing::AssertionSuccess();
}

void Go(Desks& desks) {
  if (desks.GoPipe >= 0) close(desks.GoPipe);
  desks.GoPipe = -1;
}

void StopDesks(Desks& desks) {
  // Set before the pipe is closed, so that a desk released by Go finds it and starts no operation.
  if (desks.Switch != nullptr) desks.Switch->Stop = true;
  Go(desks);  // desks still waiting to start end at once
}

// Call Go or StopDesks first, or the desks stay at the pipe until the deadline. The deadline is
// one for all of them together, and a desk that has already ended is still taken with its own
// status after it has passed.
testing::AssertionResult WaitForDesks(Desks& desks, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  int failed = 0, left = 0;
  for (pid_t& child : desks.Processes) {
    int status = 0;
    while (child > 0) {
      const pid_t ended = waitpid(child, &status, WNOHANG);
      if (ended == child) {
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Marks the process as collected, so that FreeDesks does not signal a number the system
        // may have given to another process.
        child = -1;
      } else if (Clock::now() >= end) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        child = -1;
        ++left;
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
  }
  if (failed == 0 && left == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << failed << " desks stopped, " << left
                                     << " still running at the deadline\n" << Failures(desks);
}

// Kills what WaitForDesks has not collected, perhaps in the middle of a booking, so wait first if
// the answers are to be checked. The counters go with the memory: read Sum, Longest and Failures
// before. A second call, as from the destructor, finds nothing left to free.
void FreeDesks(Desks& desks) {
  StopDesks(desks);
  for (pid_t child : desks.Processes)
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  desks.Processes.clear();
  if (desks.Switch != nullptr) munmap(desks.Switch, desks.Bytes);
  desks.Switch = nullptr;
  desks.Tallies = nullptr;
}

Desks::~Desks() { FreeDesks(*this); }

std::string LoadedPlanes(std::map<std::uint16_t, std::uint16_t>& seats, const char* destination,
                         std::uint16_t count, std::uint16_t seatsEach, std::uint16_t fewUpTo,
                         std::uint16_t fewSeats) {
  std::string bytes;
  for (std::uint16_t number = 1; number <= count; ++number) {
    // The map keeps the seats each plane starts with, the form in which EveryAnswerHolds takes
    // them.
    seats[number] = number <= fewUpTo ? fewSeats : seatsEach;
    bytes += Planes::Bytes(Planes::Plane({.Number = number,
                                          .Destination = destination,
                                          .Departure = Planes::Clock(23, 45),
                                          .Seat = seats[number]}));
  }
  return bytes;
}

std::vector<std::int64_t> StepsNow(const Desks& desks) {
  std::vector<std::int64_t> steps;
  for (int desk = 0; desk < desks.Count; ++desk) steps.push_back(desks.Tallies[desk].Steps);
  return steps;
}

// Asks for progress from each desk, which a sum would not show: with before at 10 and 40 and more
// at 5, desks at 14 and 90 are not past. It needs an entry in before for each desk.
bool EveryDeskPast(const Desks& desks, const std::vector<std::int64_t>& before, std::int64_t more) {
  for (int desk = 0; desk < desks.Count; ++desk)
    if (desks.Tallies[desk].Steps < before[desk] + more) return false;
  return true;
}

bool EveryDeskPast(const Desks& desks, std::int64_t steps) {
  for (int desk = 0; desk < desks.Count; ++desk)
    if (desks.Tallies[desk].Steps < steps) return false;
  return true;
}

std::int64_t Sum(const Desks& desks, std::atomic<std::int64_t> Tally::*field) {
  std::int64_t sum = 0;
  for (int desk = 0; desk < desks.Count; ++desk) sum += (desks.Tallies[desk].*field).load();
  return sum;
}

// A step enters only when its call has returned, so one still hanging does not show here.
std::int64_t Longest(const Desks& desks) {
  std::int64_t longest = 0;
  for (int desk = 0; desk < desks.Count; ++desk)
    longest = std::max(longest, desks.Tallies[desk].LongestMs.load());
  return longest;
}

std::string Failures(const Desks& desks) {
  std::string text;
  for (int desk = 0; desk < desks.Count; ++desk)
    if (desks.Tallies[desk].Failed) text += std::string(desks.Tallies[desk].Failure) + "\n";
  return text;
}

// Takes each file as pairs of a kind and a name or number. The folder should hold one round only,
// as EveryAnswerHolds looks up just the names that begin with the plan's Round.
Told ReadTold(const Plan& plan, int count) {
  Told told;
  for (int desk = 0; desk < count; ++desk) {
    std::ifstream in(ToldFile(plan, desk));
    std::string kind, what;
    while (in >> kind >> what) {
      if (kind == "B") told.Booked.insert(what);
      if (kind == "S") told.SoldOut.insert(what);
      if (kind == "P") told.Added.insert(static_cast<std::uint16_t>(std::stoi(what)));
    }
  }
  return told;
}

// Checks both ways: what was told must be stored once, and what is stored must have been told.
// initialSeats needs the planes the desks added as well as the loaded ones, since a stored plane
// without an entry is a fault. Call it when the desks have ended, or a booking may be stored and
// not yet recorded.
testing::AssertionResult EveryAnswerHolds(const std::string& uri, const Plan& plan, const Told& told,
                                          const std::map<std::uint16_t, std::uint16_t>& initialSeats) {
  PGconn* connection = PQconnectdb(uri.c_str());
  struct Finish {
    PGconn* Connection;
    ~Finish() { PQfinish(Connection); }
  } finish{connection};
  auto query = [&](Rows& rows, const char* sql) {
    // The last argument asks for binary results, so entry comes as its raw bytes; the other
    // columns are cast to text in the statement, so that stol can read them. Without a connection
    // the result is null, which counts as an error status.
    rows.Result = PQexecParams(connection, sql, 0, nullptr, nullptr, nullptr, nullptr, 1);
    return PQresultStatus(rows.Result) == PGRES_TUPLES_OK;
  };
  Rows entries, planes;
  // The seats left are two bytes of the record, low byte first: 44 and 1 make 44 + 256 = 300.
  if (!query(entries, "SELECT entry FROM orvellan_booking") ||
      !query(planes,
             "SELECT number::text, (get_byte(record, 33) + 256 * get_byte(record, 34))::text,"
             " (SELECT count(*) FROM orvellan_booking b WHERE b.plane_number = p.number)::text"
             " FROM orvellan_plane p"))
    return testing::AssertionFailure() << "reading the base on " << uri << ": "
                                       << PQerrorMessage(connection);

  std::ostringstream wrong;
  int faults = 0;
  auto fault = [&](const std::string& what) {
    // Only the first 20 are spelled out; the count goes on for the summary.
    if (++faults <= 20) wrong << what << "\n";
  };
  std::map<std::string, int> stored;
  for (int row = 0; row < PQntuples(entries.Result); ++row) {
    const std::string name = NameOf({PQgetvalue(entries.Result, row, 0),
                                     static_cast<std::size_t>(PQgetlength(entries.Result, row, 0))});
    if (name.starts_with(plan.Round)) ++stored[name];
  }
  for (const std::string& name : told.Booked)
    if (stored[name] != 1) fault(name + " told booked is stored " + std::to_string(stored[name]) + " times");
  // The lookup in the loop above enters a missing name with 0, so only names really stored count
  // here.
  for (const auto& [name, times] : stored)
    if (times > 0 && told.Booked.count(name) == 0)
      fault(name + " is stored " + std::to_string(times) + " times, told " +
            (told.SoldOut.count(name) ? "sold out" : "nothing"));

  const auto text = [&](int row, int column) { return std::stol(PQgetvalue(planes.Result, row, column)); };
  // Every plane of these tests has a number of its own.
  std::map<std::uint16_t, int> timesStored;
  for (int row = 0; row < PQntuples(planes.Result); ++row) {
    const auto number = static_cast<std::uint16_t>(text(row, 0));
    const long left = text(row, 1), sold = text(row, 2);
    ++timesStored[number];
    const auto initial = initialSeats.find(number);
    if (initial == initialSeats.end()) {
      fault("plane " + std::to_string(number) + " is stored, never told added");
      continue;
    }
    // A plane that began with 3 seats and has 1 left must have 2 entries.
    if (initial->second - left != sold)
      fault("plane " + std::to_string(number) + ": " + std::to_string(initial->second - left) +
            " seats sold, " + std::to_string(sold) + " entries");
  }
  for (const auto& [number, times] : timesStored)
    if (times != 1)
      fault("plane " + std::to_string(number) + " is stored " + std::to_string(times) + " times");
  for (std::uint16_t number : told.Added)
    if (timesStored[number] != 1 || told.Added.count(number) != 1)
      fault("plane " + std::to_string(number) + " told added " + std::to_string(told.Added.count(number)) +
            " times is stored " + std::to_string(timesStored[number]) + " times");
  if (faults == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << faults << " answers do not hold on " << uri << ":\n" << wrong.str();
}

}  // namespace DeskClients
