// Every file call of an operation failed in turn: a run counts the calls, then
// one run per call fails that call, and after each the files must be exactly
// as before the operation or exactly as after it (for adding, after any whole
// number of the planes), and a run that did not get to the end must have
// stopped with the code its failure calls for.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Harness.h"
#include "Screens.h"
#include "os/ResultCodes.h"

namespace E2e {
namespace {

using namespace std::chrono_literals;

struct Files {
  std::string Base;
  std::optional<std::string> Log;  // absent: no log file
  friend bool operator==(const Files&, const Files&) = default;
};

Base::PlaneRecord Lisbon(std::uint16_t seat) {
  return Plane(512, "Lisbon", 1450, Clock(2, 35), Clock(7, 45), Clock(10, 20), 220, seat);
}
const Base::PlaneRecord Berlin =
    Plane(101, "Berlin", 1850, Clock(2, 30), Clock(23, 45), Clock(2, 15), 250, 120);
const std::string OldLog = LogEntry("Bo Lind", "P77", 101, "Berlin", "23:45", "2A");
const std::string AnnOnLisbon = LogEntry("Ann Smith", "X0001234", 512, "Lisbon", "07:45", "14C");

struct TypedPlane {
  std::vector<std::string> Fields;
  Base::PlaneRecord Record;
};

const TypedPlane Added[] = {
    {{"61", "Rome", "900", "1:45", "22:30", "199", "150"},
     Plane(61, "Rome", 900, Clock(1, 45), Clock(22, 30), Clock(0, 15), 199, 150)},
    {{"77", "Oslo", "1200", "2:05", "10:30", "300", "40"},
     Plane(77, "Oslo", 1200, Clock(2, 5), Clock(10, 30), Clock(12, 35), 300, 40)},
    {{"88", "Nice", "700", "1:20", "6:00", "150", "90"},
     Plane(88, "Nice", 700, Clock(1, 20), Clock(6, 0), Clock(7, 20), 150, 90)},
};

// Each step waits for the screen the desk shows next; a desk that has
// stopped ends the drive at the first step it does not reach.
bool Step(Session& session, std::string_view keys, CursorPosition next) {
  Type(session, keys);
  return WaitForCursor(session, next);
}

void LeaveThroughThePause(Session& session) {
  if (!WaitForText(session, PauseText)) return;
  if (Step(session, " ", {1, 10})) Type(session, "0");
}

void AddThreePlanes(Session& session) {
  if (!Step(session, "2", {18, 3})) return;
  for (std::size_t plane = 0; plane < std::size(Added); ++plane) {
    const std::vector<std::string>& fields = Added[plane].Fields;
    for (std::size_t field = 0; field + 1 < fields.size(); ++field)
      if (!Step(session, fields[field] + "\r", {18, 4 + static_cast<int>(field)})) return;
    if (!Step(session, fields.back() + "\r", {17, 11})) return;
    if (plane + 1 < std::size(Added) && !Step(session, "y", {18, 3})) return;
  }
  Type(session, "n");
  LeaveThroughThePause(session);
}

void BookOnLisbon(Session& session) {
  if (!Step(session, "4", {21, 11})) return;
  if (!Step(session, "512\r", {7, 3})) return;
  if (!Step(session, "Ann Smith\r", {18, 4})) return;
  if (!Step(session, "X0001234\r", {7, 5})) return;
  Type(session, "14C\r");
  LeaveThroughThePause(session);
}

struct Scenario {
  const char* Name;
  Files Before;
  // The states a run may leave, the whole operation's last.
  std::vector<Files> Allowed;
  void (*Drive)(Session&);
};

Scenario AddingThreePlanes() {
  // A trailing piece, which the first new plane writes over.
  const std::string base = BaseBytes({Lisbon(3), Berlin});
  Scenario scenario{"AddThreePlanes", {base + "piece", OldLog}, {}, AddThreePlanes};
  scenario.Allowed.push_back(scenario.Before);
  std::string grown = base;
  for (const TypedPlane& plane : Added) {
    grown += BaseBytes({plane.Record});
    scenario.Allowed.push_back({grown, OldLog});
  }
  return scenario;
}

Scenario Booking(bool logExists) {
  const std::optional<std::string> log = logExists ? std::optional(OldLog) : std::nullopt;
  const Files before{BaseBytes({Lisbon(3), Berlin}), log};
  const Files after{BaseBytes({Lisbon(2), Berlin}), (logExists ? OldLog : "") + AnnOnLisbon};
  return {logExists ? "Booking" : "BookingThatCreatesTheLog", before, {before, after},
          BookOnLisbon};
}

struct Outcome {
  Files After;
  ExitStatus Status;
  std::vector<int> StopCodes;  // of the run-time messages on the screen
  std::uint64_t FileCalls = 0;
  std::uint64_t Fired = 0;
};

std::uint64_t CountOf(const std::string& counts, std::string_view name) {
  const std::string key = "\n" + std::string(name) + " ";
  const std::size_t at = ("\n" + counts).find(key);
  if (at == std::string::npos) return 0;
  return std::stoull(counts.substr(at + key.size() - 1));
}

Outcome RunScenario(const Scenario& scenario, const std::string& fault) {
  Session session;
  WriteFile(PathIn(session, "vorla.dat"), scenario.Before.Base);
  if (scenario.Before.Log) WriteFile(PathIn(session, "vorla.txt"), *scenario.Before.Log);
  StartOptions options;
  const std::string counts = PathIn(session, "calls.txt");
  options.Environment = {"ORVELLAN_FAULT_COUNT=" + counts};
  if (!fault.empty()) options.Environment.push_back("ORVELLAN_FAULT=" + fault);
  Outcome run;
  if (!Start(session, options) || !WaitForScreen(session, MenuScreen(), {1, 10})) {
    ADD_FAILURE() << "the desk did not come to its menu";
    return run;
  }
  scenario.Drive(session);
  run.Status = WaitForExit(session, DefaultTimeout);
  for (int row = 1; row <= ScreenRows; ++row)
    for (int code = 1; code < 256; ++code)
      if (IsRunTimeMessage(Row(session, row), code)) run.StopCodes.push_back(code);
  run.After.Base = ReadFile(PathIn(session, "vorla.dat"));
  if (std::filesystem::exists(PathIn(session, "vorla.txt")))
    run.After.Log = ReadFile(PathIn(session, "vorla.txt"));
  const std::string counted = ReadFile(counts);
  run.FileCalls = CountOf(counted, "any");
  run.Fired = CountOf(counted, "fired");
  return run;
}

struct Failure {
  const char* Name;  // as the seam takes it
  int Error;         // 0: the call's layer must absorb it
};

// "full": the call moves half of its bytes and the next call fails with
// ENOSPC, as a disk that fills up does. Its next call may be any call, so a
// stop with any code is the right one; only the files are checked.
void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.Name; }

const Failure Failures[] = {
    {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EINTR", 0}, {"short", 0}, {"full", -1}};

class EveryCallFailed : public testing::TestWithParam<std::tuple<int, Failure>> {};

Scenario ScenarioNumber(int number) {
  switch (number) {
    case 0: return AddingThreePlanes();
    case 1: return Booking(true);
    default: return Booking(false);
  }
}

TEST_P(EveryCallFailed, LeavesTheFilesBeforeOrAfterAndSaysSo) {
  const Scenario scenario = ScenarioNumber(std::get<0>(GetParam()));
  const Failure failure = std::get<1>(GetParam());
  const Outcome counted = RunScenario(scenario, "");
  ASSERT_EQ(counted.Status, Exited(0));
  ASSERT_EQ(counted.After, scenario.Allowed.back());
  ASSERT_GT(counted.FileCalls, 0u);

  int halfWritten = 0;
  for (std::uint64_t nth = 1; nth <= counted.FileCalls; ++nth) {
    const std::string fault =
        "kind=any,nth=" + std::to_string(nth) + ",errno=" + failure.Name;
    SCOPED_TRACE(fault);
    const Outcome run = RunScenario(scenario, fault);
    EXPECT_EQ(run.Fired, 1u) << "the run took another path than the counted one";
    const auto state = std::find(scenario.Allowed.begin(), scenario.Allowed.end(), run.After);
    if (state == scenario.Allowed.end()) {
      ++halfWritten;
      ADD_FAILURE() << "half-written: base of " << run.After.Base.size() << " bytes, log "
                    << (run.After.Log ? std::to_string(run.After.Log->size()) + " bytes"
                                      : std::string("absent"));
      continue;
    }
    if (failure.Error == 0) {
      // Interrupted and short transfers are the layer's to finish.
      EXPECT_EQ(run.Status, Exited(0));
      EXPECT_EQ(run.After, scenario.Allowed.back());
      continue;
    }
    // A failure that could do no harm may go on: the probe for the log, or
    // flushing the folder of a file already flushed itself.
    if (run.After == scenario.Allowed.back() && run.Status == Exited(0)) continue;
    // Whatever the desk got through before the failure, it says so.
    const int code = failure.Error > 0 ? Runtime::CodeForErrno(failure.Error) : 0;
    if (code == 0) {
      EXPECT_EQ(run.StopCodes.size(), 1u);
      EXPECT_EQ(run.Status, Exited(run.StopCodes.empty() ? -1 : run.StopCodes.front()));
      continue;
    }
    EXPECT_EQ(run.Status, Exited(code));
    EXPECT_EQ(run.StopCodes, std::vector<int>{code});
  }
  std::cout << "[ figure   ] " << scenario.Name << " " << failure.Name << ": "
            << counted.FileCalls << " calls failed one by one, " << halfWritten
            << " runs half-written\n";
}

std::string CaseName(const testing::TestParamInfo<std::tuple<int, Failure>>& info) {
  return std::string(ScenarioNumber(std::get<0>(info.param)).Name) + "_" +
         std::get<1>(info.param).Name;
}

INSTANTIATE_TEST_SUITE_P(Desk, EveryCallFailed,
                         testing::Combine(testing::Values(0, 1, 2), testing::ValuesIn(Failures)),
                         CaseName);

#ifdef ORVELLAN_BASE_BINARY
// The files as the next program to open the base finds them: orvellan-base
// check opens it, which rolls back what a killed step left, and must then
// find nothing wrong.
struct Reopened {
  Files After;
  ExitStatus CheckStatus;
};

Reopened ReopenAndCheck(const std::string& folder) {
  Session check(folder);
  StartOptions options;
  options.Program = ORVELLAN_BASE_BINARY;
  options.Arguments = {"check", "vorla.dat"};
  Reopened reopened;
  if (!Start(check, options)) return reopened;
  reopened.CheckStatus = WaitForExit(check, DefaultTimeout);
  reopened.After.Base = ReadFile(folder + "/vorla.dat");
  if (std::filesystem::exists(folder + "/vorla.txt"))
    reopened.After.Log = ReadFile(folder + "/vorla.txt");
  return reopened;
}

// Every file call of an operation in turn is where the desk is killed
// (SIGKILL, no handler runs): the next opening shows the files before or
// after exactly, never between.
class EveryCallKilled : public testing::TestWithParam<int> {};

// One run per file call, killed there by the given mode: "kill" (SIGKILL),
// or "powercut" (what no flush had put on the disk lost first).
void SweepKills(const Scenario& scenario, const std::string& mode) {
  const Outcome counted = RunScenario(scenario, "");
  ASSERT_EQ(counted.Status, Exited(0));
  ASSERT_GT(counted.FileCalls, 0u);
  int halfDone = 0;
  int killed = 0;
  for (std::uint64_t nth = 1; nth <= counted.FileCalls; ++nth) {
    const std::string fault = "kind=any,nth=" + std::to_string(nth) + ",errno=" + mode;
    SCOPED_TRACE(fault);
    Session session;
    WriteFile(PathIn(session, "vorla.dat"), scenario.Before.Base);
    if (scenario.Before.Log) WriteFile(PathIn(session, "vorla.txt"), *scenario.Before.Log);
    StartOptions options;
    options.Environment = {"ORVELLAN_FAULT=" + fault};
    ASSERT_TRUE(Start(session, options));
    // The first calls come before the menu: killed there, it never shows.
    if (WaitForScreen(session, MenuScreen(), {1, 10})) scenario.Drive(session);
    const ExitStatus status = WaitForExit(session, DefaultTimeout);
    if (status == KilledBy(SIGKILL)) ++killed;
    const Reopened reopened = ReopenAndCheck(session.Folder);
    // Only a trailing piece from before the operation is there to report.
    const bool piece = reopened.After.Base.size() % Base::RecordSize != 0;
    EXPECT_EQ(reopened.CheckStatus, Exited(piece ? 1 : 0)) << "check found a problem";
    // A log the booking made ready, killed before its entry, stays empty:
    // no entry, so nothing half done.
    std::vector<Files> allowed = scenario.Allowed;
    if (!scenario.Before.Log) allowed.push_back({scenario.Before.Base, std::string()});
    if (std::find(allowed.begin(), allowed.end(), reopened.After) == allowed.end()) {
      ++halfDone;
      ADD_FAILURE() << "half-done: base of " << reopened.After.Base.size() << " bytes, log "
                    << (reopened.After.Log ? std::to_string(reopened.After.Log->size()) + " bytes"
                                           : std::string("absent"));
    }
  }
  EXPECT_GT(killed, 0);
  std::cout << "[ figure   ] " << scenario.Name << " " << mode << ": " << counted.FileCalls
            << " calls, " << killed << " runs killed, " << halfDone << " half-done\n";
}

TEST_P(EveryCallKilled, TheNextOpeningShowsBeforeOrAfter) {
  SweepKills(ScenarioNumber(GetParam()), "kill");
}

TEST_P(EveryCallKilled, APowerCutAtAnyCallLeavesBeforeOrAfter) {
  SweepKills(ScenarioNumber(GetParam()), "powercut");
}

INSTANTIATE_TEST_SUITE_P(Desk, EveryCallKilled, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(ScenarioNumber(info.param).Name);
                         });
#endif

}  // namespace
}  // namespace E2e
