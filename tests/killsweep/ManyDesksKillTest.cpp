// Many desks booking on one folder while they are killed and stopped at
// random moments, some of them just after the last Enter of a booking. When
// the run is over and the next opening has rolled back what the killed ones
// left, every plane's passengers in the log must be exactly its seats sold,
// and every booking a desk showed as done must be in the log.
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Folders.h"
#include "Harness.h"
#include "ScratchFiles.h"
#include "Screens.h"

namespace KillSweep {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int DeskCount = 24;
constexpr milliseconds RunTime = 20s;
// Time for every desk to finish its booking and leave once the run is over.
constexpr milliseconds FinishTime = 30s;
// A desk that shows nothing new for this long, unstopped, hangs.
constexpr milliseconds StuckTime = 15s;
constexpr std::uint32_t DefaultSeed = 16;

// Seats is the number free at the start. The test later subtracts what the base still holds from
// it to get the seats sold.
struct PlaneSpec {
  std::uint16_t Number;
  std::uint16_t Seats;
};
// One small plane sells out during the run, so desks are refused too.
const PlaneSpec Planes[] = {{100, 2000}, {200, 2000}, {300, 2000}, {400, 2000},
                            {500, 2000}, {600, 2000}, {700, 2000}, {800, 12}};

// Each booking step names the screen a desk is waiting for, not the keys last sent. Advance sends
// the next keys only once that screen is there.
enum class Step { Starting, Menu, Number, Name, Passport, Seat, Result, Leaving, Gone };

// One clerk's program and the place it has reached in its dialogue. The three optional times are
// signals still to be sent, and an empty one means none is planned.
struct Desk {
  std::unique_ptr<E2e::Session> Session;
  Step Phase = Step::Starting;
  std::string Passenger;  // of the booking under way
  std::optional<Clock::time_point> KillAt;
  std::optional<Clock::time_point> StopAt;
  std::optional<Clock::time_point> ContinueAt;
  bool Stopped = false;
  Clock::time_point LastProgress = Clock::now();
};

struct Figures {
  int Attempts = 0;    // last Enters of a booking
  int Confirmed = 0;   // shown as booked
  int Refused = 0;     // shown as sold out
  int Killed = 0;
  int KilledAfterEnter = 0;
  int StoppedTimes = 0;
  int Restarts = 0;
};

// An unset or empty variable gives the default, and text that does not start with a number gives
// 0. The seed fixes the sequence of random draws, not the timing of the processes that use them.
std::uint32_t Seed() {
  const char* chosen = std::getenv("ORVELLAN_KILL_SEED");
  return chosen && *chosen ? static_cast<std::uint32_t>(std::strtoul(chosen, nullptr, 10))
                           : DefaultSeed;
}

bool AtMenu(const E2e::Session& session) {
  return E2e::Row(session, 3) == "Main menu" && E2e::Cursor(session) == E2e::CursorPosition{1, 10};
}

bool CursorAt(const E2e::Session& session, int column, int row) {
  return E2e::Cursor(session) == E2e::CursorPosition{column, row};
}

bool Running(const E2e::Session& session) {
  return session.Status.How == E2e::ExitStatus::Kind::Running;
}

// One thread plays all the clerks. Drive makes passes over the desks: FireDue sends planned
// signals, Advance reads the screen and types the next answer, Ended replaces a dead desk, and
// WaitUntil sleeps until there is output or a signal is due. Random draws, counts and the
// passenger serial are shared by all desks and need no lock.
class ManyDesksKilled : public testing::Test {
 protected:
  void SetUp() override {
    Root = ScratchFiles::MakeFolder("killrun");
    ASSERT_FALSE(Root.empty());
    Work = Root / "work";
    fs::create_directories(Work);
    // The records follow the order of Planes, so the test can match record and plane by index
    // alone.
    std::vector<Storage::PlaneRecord> records;
    for (const PlaneSpec& plane : Planes)
      records.push_back(E2e::Plane(plane.Number, "Lisbon", 1450, E2e::Clock(2, 35),
                                   E2e::Clock(7, 45), E2e::Clock(10, 20), 220, plane.Seats));
    E2e::WriteFile((Work / "vorla.dat").string(), E2e::BaseBytes(records));
  }
  void TearDown() override {
    // The sessions go first, before the folder their programs were started in is deleted.
    Desks.clear();
    ScratchFiles::Remove(Root);
  }

  // Starting from a fresh Desk drops the old session, phase and planned signals, so nothing meant
  // for a killed program reaches its successor.
  void StartDesk(Desk& desk) {
    desk = Desk{};
    desk.Session = std::make_unique<E2e::Session>(Work.string());
    EXPECT_TRUE(E2e::Start(*desk.Session));
  }

  // Only sends the signal and cancels the others. The phase stays as it was, and the end is
  // noticed by a later Advance, which leads to Ended. SIGKILL also ends a process that is stopped.
  void Kill(Desk& desk) {
    E2e::SendSignal(*desk.Session, SIGKILL);
    desk.KillAt.reset();
    desk.StopAt.reset();
    desk.ContinueAt.reset();
    ++Counts.Killed;
  }

  // Acts on what the desk shows now; false when it has ended.
  bool Advance(Desk& desk, bool finishing) {
    E2e::Session& session = *desk.Session;
    E2e::WaitForExit(session, 0ms);  // takes in what it wrote, without waiting
    if (!Running(session)) return false;
    const Step was = desk.Phase;
    switch (desk.Phase) {
      case Step::Starting:
      case Step::Menu:
        if (!AtMenu(session)) break;
        if (finishing) {
          E2e::Type(session, "0");
          desk.Phase = Step::Leaving;
          break;
        }
        // The serial is never reused, not even by a restarted desk, so a name found twice in the
        // log means one booking was written twice.
        desk.Passenger = std::string("P").append(std::to_string(++Serial));
        E2e::Type(session, "4");
        desk.Phase = Step::Number;
        break;
      case Step::Number:
        if (!CursorAt(session, 21, 11)) break;
        E2e::Type(session, std::to_string(Planes[PickPlane(Random)].Number) + "\r");
        desk.Phase = Step::Name;
        break;
      case Step::Name:
        if (E2e::ScreenContains(session, E2e::PauseText)) {  // sold out before the dialogue
          desk.Phase = Step::Result;
          // Handles the refusal in the same pass. The call goes one level deep, as the Result step
          // does not call again.
          return Advance(desk, finishing);
        }
        if (!CursorAt(session, 7, 3)) break;
        E2e::Type(session, desk.Passenger + "\r");
        desk.Phase = Step::Passport;
        break;
      case Step::Passport:
        if (!CursorAt(session, 18, 4)) break;
        // append with position 1 skips the leading P, so passenger P17 gets passport X17.
        E2e::Type(session, std::string("X").append(desk.Passenger, 1).append("\r"));
        desk.Phase = Step::Seat;
        break;
      case Step::Seat:
        if (!CursorAt(session, 7, 5)) break;
        E2e::Type(session, "1A\r");
        ++Counts.Attempts;
        desk.Phase = Step::Result;
        if (!finishing) ScheduleAfterEnter(desk);
        break;
      case Step::Result:
        // A paused screen without the sorry text counts as booked. The name is recorded before the
        // key is sent, so a desk killed from here on still has its booking demanded of the log.
        if (!E2e::ScreenContains(session, E2e::PauseText)) break;
        if (E2e::ScreenContains(session, "Sorry, all tickets")) {
          ++Counts.Refused;
        } else {
          ++Counts.Confirmed;
          ConfirmedPassengers.insert(desk.Passenger);
        }
        E2e::Type(session, " ");
        desk.Phase = Step::Menu;
        break;
      case Step::Leaving:
      case Step::Gone:
        break;
    }
    // Only a change of step is progress. Output that leaves the desk in the same step does not put
    // off the hang report.
    if (desk.Phase != was) desk.LastProgress = Clock::now();
    return true;
  }

  // Some bookings are killed or stopped within 3 ms of their last Enter:
  // while the entry and the seat are being written.
  void ScheduleAfterEnter(Desk& desk) {
    const auto at = Clock::now() + microseconds(std::uniform_int_distribution<int>(0, 3000)(Random));
    const int pick = std::uniform_int_distribution<int>(0, 7)(Random);
    // Of eight equally likely picks, 0 and 1 plan a kill, 2 plans a stop, and 3 to 7 leave the
    // booking alone.
    if (pick < 2) {
      desk.KillAt = at;
      ++Counts.KilledAfterEnter;
    } else if (pick == 2) {
      desk.StopAt = at;
    }
  }

  // Strikes a desk at whatever step it is in, with even odds of a kill or a stop. A desk already
  // stopped is not stopped again, but it can be killed.
  void RandomEvent() {
    Desk& desk = Desks[std::uniform_int_distribution<std::size_t>(0, Desks.size() - 1)(Random)];
    if (!Running(*desk.Session)) return;
    if (std::uniform_int_distribution<int>(0, 1)(Random) == 0)
      Kill(desk);
    else if (!desk.Stopped)
      desk.StopAt = Clock::now();
  }

  // Signals that are due; the time of the next one.
  Clock::time_point FireDue(Desk& desk, Clock::time_point next) {
    // One reading of the clock serves the whole call. A stop sent here plans its continuation at
    // least 1 ms after this time, so the check below cannot undo it at once.
    const auto now = Clock::now();
    // The kill comes first because it clears the other times, so no stop is then sent to the desk
    // just killed.
    if (desk.KillAt && *desk.KillAt <= now) Kill(desk);
    if (desk.StopAt && *desk.StopAt <= now) {
      E2e::SendSignal(*desk.Session, SIGSTOP);
      desk.Stopped = true;
      desk.StopAt.reset();
      desk.ContinueAt = now + milliseconds(std::uniform_int_distribution<int>(1, 30)(Random));
      ++Counts.StoppedTimes;
    }
    if (desk.ContinueAt && *desk.ContinueAt <= now) Continue(desk);
    // Lowers the wake-up time to this desk's earliest planned signal, so the wait in Drive does
    // not sleep past it.
    for (const auto& at : {desk.KillAt, desk.StopAt, desk.ContinueAt})
      if (at && *at < next) next = *at;
    return next;
  }

  // Progress is counted afresh from here, or the time spent stopped would add to the time allowed
  // before a desk counts as hanging.
  void Continue(Desk& desk) {
    E2e::SendSignal(*desk.Session, SIGCONT);
    desk.Stopped = false;
    desk.ContinueAt.reset();
    desk.LastProgress = Clock::now();
  }

  // Waits for output from any desk, or until the time.
  void WaitUntil(Clock::time_point until) {
    // Sessions whose output has ended are left out, since a closed terminal would make the poll
    // return at once each time and turn the wait into a busy loop.
    std::vector<pollfd> masters;
    for (const Desk& desk : Desks)
      if (desk.Session->Master >= 0 && !desk.Session->OutputEnded)
        masters.push_back({desk.Session->Master, POLLIN, 0});
    // A time already past becomes a zero wait, as ppoll refuses a negative one.
    const auto left = std::max(until - Clock::now(), Clock::duration::zero());
    // timespec wants whole seconds and the remainder apart: 5 ms becomes 0 s and 5000000 ns.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
    // The result is not needed, because the next pass of Drive looks at each desk that is not
    // gone, whichever one woke it.
    ppoll(masters.data(), masters.size(), &wait, nullptr);
  }

  // A desk that ended: killed, as the run does; anything else is a fault.
  void Ended(Desk& desk, int index, bool finishing) {
    E2e::Session& session = *desk.Session;
    // Leaving through the menu with status 0 is a proper end only after the exit key was typed.
    // The same exit at another step is a failure.
    const bool left = desk.Phase == Step::Leaving && session.Status == E2e::Exited(0);
    if (!left && session.Status != E2e::KilledBy(SIGKILL))
      ADD_FAILURE() << "desk " << index << " ended by itself: " << E2e::ScreenText(session);
    // While finishing, a desk is not replaced. This also covers one killed at the very end of the
    // run and noticed only now.
    if (finishing) {
      desk.Phase = Step::Gone;
      return;
    }
    StartDesk(desk);
    ++Counts.Restarts;
  }

  // Runs until the given time, or while finishing until each desk is gone. Finishing sends no more
  // signals, and desks complete the booking under way before they leave from the menu.
  void Drive(Clock::time_point end, bool finishing) {
    auto nextEvent = Clock::now();
    for (;;) {
      const auto now = Clock::now();
      if (now >= end) break;
      if (!finishing && now >= nextEvent) {
        RandomEvent();
        nextEvent = now + milliseconds(std::uniform_int_distribution<int>(10, 60)(Random));
      }
      // No wait is longer than 5 ms, so due events and hang checks come round even when the desks
      // are silent.
      auto next = finishing ? now + 5ms : std::min(nextEvent, now + 5ms);
      bool allGone = true;
      for (std::size_t index = 0; index < Desks.size(); ++index) {
        Desk& desk = Desks[index];
        if (desk.Phase == Step::Gone) continue;
        allGone = false;
        if (!finishing) next = FireDue(desk, next);
        if (!Advance(desk, finishing)) {
          Ended(desk, static_cast<int>(index), finishing);
          continue;
        }
        if (!desk.Stopped && Clock::now() - desk.LastProgress > StuckTime) {
          ADD_FAILURE() << "desk " << index << " shows nothing new for "
                        << StuckTime.count() << " ms: " << E2e::ScreenText(*desk.Session);
          // Restarting the clock reports a desk that stays stuck once per StuckTime, not on each
          // pass.
          desk.LastProgress = Clock::now();
        }
      }
      if (finishing && allGone) return;
      WaitUntil(next);
    }
    if (finishing)
      for (std::size_t index = 0; index < Desks.size(); ++index)
        if (Desks[index].Phase != Step::Gone)
          ADD_FAILURE() << "desk " << index << " did not leave in time: "
                        << E2e::ScreenText(*Desks[index].Session);
  }

  // Every stopped desk goes on, with nothing more to come.
  void CalmDown() {
    // Needed before the finishing Drive, which does not call FireDue: a desk still stopped would
    // never be continued and could not leave.
    for (Desk& desk : Desks) {
      desk.KillAt.reset();
      desk.StopAt.reset();
      if (desk.Stopped) Continue(desk);
    }
  }

  fs::path Root;
  fs::path Work;
  std::vector<Desk> Desks;
  std::mt19937 Random{Seed()};
  // Draws an index into Planes with equal odds, so the 12-seat plane gets about one choice in
  // eight and soon sells out.
  std::uniform_int_distribution<std::size_t> PickPlane{0, std::size(Planes) - 1};
  Figures Counts;
  int Serial = 0;
  std::set<std::string> ConfirmedPassengers;
};

struct LogCount {
  std::map<int, int> EntriesPerPlane;
  std::map<std::string, int> Passengers;  // name, entries
  int BrokenLines = 0;                    // lines outside a whole entry
};

// The log's entries: seven CR LF lines each, the plane's number on the third.
LogCount CountLog(const std::string& log) {
  LogCount count;
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(log.substr(at, end - at));
  // Bytes after the last CR LF are a line cut short and count as one broken line.
  if (at != log.size()) ++count.BrokenLines;
  const std::string separator(36, '-');
  std::size_t line = 0;
  while (line + 7 <= lines.size()) {
    const bool whole = lines[line].starts_with("Name: ") &&
                       lines[line + 2].starts_with("Plane number: ") &&
                       lines[line + 6] == separator;
    // Moves on by one line, not seven, to find the next whole entry. Two stray lines before an
    // entry give two broken lines, and the entry is still counted.
    if (!whole) {
      ++count.BrokenLines;
      ++line;
      continue;
    }
    // The label "Plane number: " is 14 characters long, so the rest of the line is the number;
    // "Name: " below takes 6.
    ++count.EntriesPerPlane[std::stoi(lines[line + 2].substr(14))];
    ++count.Passengers[lines[line].substr(6)];
    line += 7;
  }
  // Fewer than seven lines remain here and cannot form an entry. Of 16 lines that begin with two
  // whole entries, the last 2 are broken.
  count.BrokenLines += static_cast<int>(lines.size() - line);
  return count;
}

TEST_F(ManyDesksKilled, EveryPlanesPassengersAreItsSeatsSold) {
  std::cout << "[ figure   ] seed " << Seed() << " (ORVELLAN_KILL_SEED chooses another), "
            << DeskCount << " desks for " << RunTime.count() / 1000 << " s\n";
  Desks.resize(DeskCount);
  for (Desk& desk : Desks) StartDesk(desk);
  // The order matters: bookings under fire first, then stopped desks are continued, then each desk
  // finishes and leaves. The sessions are destroyed before the check opens the base.
  Drive(Clock::now() + RunTime, false);
  CalmDown();
  Drive(Clock::now() + FinishTime, true);
  Desks.clear();

  // The next opening rolls back what a killed booking left.
  const CommandResult opening = RunCommand(Work, {ORVELLAN_BASE_BINARY, "check", "vorla.dat"});
  EXPECT_EQ(opening.Status, 0) << opening.Errors << opening.Output;

  const std::string base = E2e::ReadFile((Work / "vorla.dat").string());
  // Fatal on purpose, because the loop below indexes the base by record and would read past a
  // shorter one.
  ASSERT_EQ(base.size(), std::size(Planes) * Storage::RecordSize);
  const std::string log =
      fs::exists(Work / "vorla.txt") ? E2e::ReadFile((Work / "vorla.txt").string()) : "";
  const LogCount count = CountLog(log);

  int entries = 0;
  int sold = 0;
  int entriesWithoutSeat = 0;
  int seatsWithoutEntry = 0;
  std::string planes;
  for (std::size_t index = 0; index < std::size(Planes); ++index) {
    Storage::RecordBytes bytes{};
    for (std::size_t i = 0; i < Storage::RecordSize; ++i)
      bytes[i] = static_cast<std::uint8_t>(base[index * Storage::RecordSize + i]);
    const Storage::PlaneRecord record = Storage::DecodeRecord(bytes);
    // The record holds the seats still free: 2000 at the start and 1990 now means 10 sold.
    const int planeSold = Planes[index].Seats - record.Seat;
    const auto found = count.EntriesPerPlane.find(Planes[index].Number);
    const int planeEntries = found == count.EntriesPerPlane.end() ? 0 : found->second;
    entries += planeEntries;
    sold += planeSold;
    // Surplus and shortage are summed apart, so planes cannot cancel each other out. With 5
    // entries for 4 seats on one and 3 for 4 on another, both totals are 8, yet each fault counts
    // 1.
    if (planeEntries > planeSold) entriesWithoutSeat += planeEntries - planeSold;
    if (planeSold > planeEntries) seatsWithoutEntry += planeSold - planeEntries;
    planes.append(" ").append(std::to_string(Planes[index].Number)).append(": ");
    planes.append(std::to_string(planeEntries)).append("/").append(std::to_string(planeSold)).append(";");
  }
  // Checked in this direction only. A booking may be in the log without having been seen as done,
  // when its desk was killed before the result was read.
  int confirmedMissing = 0;
  for (const std::string& passenger : ConfirmedPassengers)
    if (!count.Passengers.contains(passenger)) ++confirmedMissing;
  int twice = 0;
  for (const auto& [passenger, times] : count.Passengers)
    if (times > 1) ++twice;

  std::cout << "[ figure   ] " << Counts.Attempts << " bookings finished typing, "
            << Counts.Confirmed << " shown booked, " << Counts.Refused << " refused; "
            << Counts.Killed << " kills (" << Counts.KilledAfterEnter
            << " planned 0-3 ms after the last Enter), " << Counts.StoppedTimes << " stops, "
            << Counts.Restarts << " desks started again\n"
            << "[ figure   ] " << entries << " entries in the log, " << sold << " seats sold: "
            << entriesWithoutSeat << " entries without a seat, " << seatsWithoutEntry
            << " seats without an entry, " << confirmedMissing
            << " shown booked but not in the log, " << count.BrokenLines
            << " log lines outside a whole entry\n"
            << "[ figure   ] entries/sold per plane:" << planes << "\n";
  EXPECT_EQ(entriesWithoutSeat, 0) << "passengers in the log for seats still on sale;" << planes;
  EXPECT_EQ(seatsWithoutEntry, 0) << "seats taken with no passenger in the log;" << planes;
  EXPECT_EQ(confirmedMissing, 0) << "bookings the clerk was shown as done are gone";
  EXPECT_EQ(twice, 0) << "passengers in the log more than once";
  EXPECT_EQ(count.BrokenLines, 0) << "the log holds pieces of entries";
  // With no booking confirmed or no desk killed, the checks above could pass without proving
  // anything.
  EXPECT_GT(Counts.Confirmed, 0);
  EXPECT_GT(Counts.Killed, 0);
}

}  // namespace
}  // namespace KillSweep
