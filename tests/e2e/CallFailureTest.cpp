// Every file call of an operation failed in turn (see FaultSweep.h): the
// desk's folder as before the operation or as after it (for adding, after
// any whole number of the planes), and a run that did not get to the end
// stopped with the code its failure calls for.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "DeskDialogues.h"
#include "FaultSweep.h"
#include "Journals.h"
#include "Harness.h"
#include "Screens.h"
#include "screens/StopCodes.h"
#include "storage/SystemFailure.h"

namespace E2e {
namespace {

using namespace std::chrono_literals;

using Dialogues::AnnOnLisbon;
using Dialogues::Berlin;
using Dialogues::Lisbon;
using Dialogues::OldLog;
using Dialogues::TypedPlane;

const std::vector<TypedPlane> Added = {
    Dialogues::Rome,
    {{"77", "Oslo", "1200", "2:05", "10:30", "300", "40"},
     Plane(77, "Oslo", 1200, Clock(2, 5), Clock(10, 30), Clock(12, 35), 300, 40)},
    {{"88", "Nice", "700", "1:20", "6:00", "150", "90"},
     Plane(88, "Nice", 700, Clock(1, 20), Clock(6, 0), Clock(7, 20), 150, 90)},
};

void AddThreePlanes(Session& session) { Dialogues::AddPlanes(session, Added); }

void BookOnLisbon(Session& session) { Dialogues::Book(session, Dialogues::AnnSmith); }

// The booking journal stays once made, a block of zeros between bookings:
// it is the desk's own, not part of the state a user sees.
const std::set<std::string> DeskOwn = {"vorla.dat-booking"};

// The files of a desk's folder: the base, and the log when there is one.
FaultSweep::FolderState Files(const std::string& base, const std::optional<std::string>& log) {
  FaultSweep::FolderState state = {{"vorla.dat", base}};
  if (log) state["vorla.txt"] = *log;
  return state;
}

struct DeskScenario {
  const char* Name;
  std::vector<FaultSweep::FolderState> Allowed;  // before first, after last
  void (*Drive)(Session&);
};

DeskScenario AddingThreePlanes() {
  // A trailing piece, which the first new plane writes over.
  const std::string base = BaseBytes({Lisbon(3), Berlin});
  DeskScenario scenario{"AddThreePlanes", {Files(base + "piece", OldLog)}, AddThreePlanes};
  std::string grown = base;
  for (const TypedPlane& plane : Added) {
    grown += BaseBytes({plane.Record});
    scenario.Allowed.push_back(Files(grown, OldLog));
  }
  return scenario;
}

DeskScenario Booking(bool logExists) {
  const std::optional<std::string> log = logExists ? std::optional(OldLog) : std::nullopt;
  return {logExists ? "Booking" : "BookingThatCreatesTheLog",
          {Files(BaseBytes({Lisbon(3), Berlin}), log),
           Files(BaseBytes({Lisbon(2), Berlin}), (logExists ? OldLog : "") + AnnOnLisbon)},
          BookOnLisbon};
}

// The run-time messages on the screen, by code.
std::vector<int> StopCodes(const Session& session) {
  std::vector<int> codes;
  for (int row = 1; row <= ScreenRows; ++row)
    for (int code = 1; code < 256; ++code)
      if (IsRunTimeMessage(Row(session, row), code)) codes.push_back(code);
  return codes;
}

// A desk says what failed with the one numbered stop its failure calls for,
// and ends with that code as its status.
FaultSweep::Run RunDesk(const DeskScenario& scenario, const std::vector<std::string>& environment,
                        const FaultSweep::Failure& failure) {
  Session session;
  for (const auto& [name, bytes] : scenario.Allowed.front()) WriteFile(PathIn(session, name), bytes);
  StartOptions options;
  options.Environment = environment;
  FaultSweep::Run run;
  if (!Start(session, options) || !WaitForScreen(session, MenuScreen(), {1, 10})) {
    run.Why = "the desk did not come to its menu";
    run.State = FaultSweep::StateOf(session.Folder, DeskOwn);
    return run;
  }
  scenario.Drive(session);
  const ExitStatus status = WaitForExit(session, DefaultTimeout);
  const std::vector<int> codes = StopCodes(session);
  run.State = FaultSweep::StateOf(session.Folder, DeskOwn);
  run.Succeeded = status == Exited(0) && codes.empty();
  const int code = failure.Error > 0 ? Screens::StopCodeOf(Storage::SystemFailure("", failure.Error)) : 0;
  // Without an errno of its own ("full"), any one stop is the right one.
  run.Reported = codes.size() == 1 && status == Exited(codes.front()) &&
                 (code == 0 || codes.front() == code);
  std::ostringstream why;
  PrintTo(status, &why);
  why << ", " << codes.size() << " stop messages; " << ScreenText(session);
  run.Why = why.str();
  return run;
}

class EveryCallFailed
    : public testing::TestWithParam<std::tuple<int, FaultSweep::Failure>> {};

DeskScenario ScenarioNumber(int number) {
  switch (number) {
    case 0: return AddingThreePlanes();
    case 1: return Booking(true);
    default: return Booking(false);
  }
}

TEST_P(EveryCallFailed, LeavesTheFilesBeforeOrAfterAndSaysSo) {
  const DeskScenario desk = ScenarioNumber(std::get<0>(GetParam()));
  // Beside the desk's folder, so they are not among its files.
  const std::filesystem::path counts =
      std::filesystem::temp_directory_path() /
      ("orvellan-desk-calls-" + std::to_string(getpid()) + "-" + desk.Name);
  FaultSweep::Scenario scenario{desk.Name, desk.Allowed, counts.string(),
                                [&](const std::vector<std::string>& environment,
                                    const FaultSweep::Failure& failure) {
                                  return RunDesk(desk, environment, failure);
                                }};
  FaultSweep::Sweep(scenario, std::get<1>(GetParam()));
  std::filesystem::remove(counts);
}

std::string CaseName(const testing::TestParamInfo<std::tuple<int, FaultSweep::Failure>>& info) {
  return std::string(ScenarioNumber(std::get<0>(info.param)).Name) + "_" +
         std::get<1>(info.param).Name;
}

INSTANTIATE_TEST_SUITE_P(Desk, EveryCallFailed,
                         testing::Combine(testing::Values(0, 1, 2),
                                          testing::ValuesIn(FaultSweep::Failures)),
                         CaseName);

#ifdef ORVELLAN_BASE_BINARY
// Every file call of an operation in turn is where the desk is killed: with
// SIGKILL ("kill", no handler runs), or as a machine losing its power
// ("crash": what no flush had put on the disk, data or names, is lost first). The next
// program to open the base, orvellan-base check, then finds the folder
// before or after exactly, and nothing wrong in the base. A log the booking
// made ready, killed before its entry, may stay empty: it holds no entry.
class EveryCallKilled : public testing::TestWithParam<std::tuple<int, const char*>> {};

TEST_P(EveryCallKilled, TheNextOpeningShowsBeforeOrAfter) {
  const DeskScenario desk = ScenarioNumber(std::get<0>(GetParam()));
  const std::string mode = std::get<1>(GetParam());
  const std::filesystem::path counts =
      std::filesystem::temp_directory_path() /
      ("orvellan-desk-kills-" + std::to_string(getpid()) + "-" + desk.Name);
  const FaultSweep::Failure none{"EIO", EIO, false};
  const FaultSweep::Run counted = RunDesk(desk, FaultSweep::Environment(counts, 0, none), none);
  ASSERT_TRUE(counted.Succeeded) << counted.Why;
  const std::uint64_t calls = FaultSweep::ReadCounts(counts.string()).FileCalls;
  std::filesystem::remove(counts);
  ASSERT_GT(calls, 0u);
  std::vector<FaultSweep::FolderState> allowed = desk.Allowed;
  if (desk.Allowed.front().count("vorla.txt") == 0) {
    FaultSweep::FolderState emptyLog = desk.Allowed.front();
    emptyLog["vorla.txt"] = "";
    allowed.push_back(emptyLog);
  }
  int killed = 0;
  int halfDone = 0;
  for (std::uint64_t nth = 1; nth <= calls; ++nth) {
    SCOPED_TRACE(testing::Message() << mode << " at file call " << nth);
    Session session;
    for (const auto& [name, bytes] : desk.Allowed.front()) WriteFile(PathIn(session, name), bytes);
    StartOptions options;
    options.Environment = {"ORVELLAN_FAULT=kind=any,nth=" + std::to_string(nth) + ",errno=" + mode};
    ASSERT_TRUE(Start(session, options));
    // The first calls come before the menu: killed there, it never shows.
    if (WaitForScreen(session, MenuScreen(), {1, 10})) desk.Drive(session);
    if (WaitForExit(session, DefaultTimeout) == KilledBy(SIGKILL)) ++killed;
    {
      Session check(session.Folder);
      StartOptions tool;
      tool.Program = ORVELLAN_BASE_BINARY;
      tool.Arguments = {"check", "vorla.dat"};
      ASSERT_TRUE(Start(check, tool));
      // Only a trailing piece from before the operation is there to report.
      const bool piece = ReadFile(PathIn(session, "vorla.dat")).size() % Storage::RecordSize != 0;
      EXPECT_EQ(WaitForExit(check, DefaultTimeout), Exited(piece ? 1 : 0)) << ScreenText(check);
    }
    const FaultSweep::FolderState state = FaultSweep::StateOf(session.Folder, DeskOwn);
    if (std::find(allowed.begin(), allowed.end(), state) == allowed.end()) {
      ++halfDone;
      ADD_FAILURE() << "half-done: " << FaultSweep::Describe(state);
    }
  }
  EXPECT_GT(killed, 0);
  std::cout << "[ figure   ] " << desk.Name << " " << mode << ": " << calls << " calls, "
            << killed << " runs killed, " << halfDone << " half-done\n";
}

INSTANTIATE_TEST_SUITE_P(Desk, EveryCallKilled,
                         testing::Combine(testing::Values(0, 1, 2),
                                          testing::Values("kill", "crash")),
                         [](const testing::TestParamInfo<std::tuple<int, const char*>>& info) {
                           return std::string(ScenarioNumber(std::get<0>(info.param)).Name) +
                                  "_" + std::get<1>(info.param);
                         });
#endif

}  // namespace
}  // namespace E2e
