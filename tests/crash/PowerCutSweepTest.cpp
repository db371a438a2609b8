// A power cut before every file call of an operation in turn (the fault
// seam's errno=crash, see os/SystemIoFaults.h): the writes the disk did not
// hold for sure are dropped, the process ends with SIGKILL, and the next
// opening of the base (check, which rolls back what a cut change left) must
// find the folder exactly as before the operation or exactly as after it,
// and say of it what it says of that state. One more run loses the power
// right after the operation ended: what it reported done must be there.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "DeskDialogues.h"
#include "FaultSweep.h"
#include "Harness.h"
#include "Journals.h"
#include "ScratchFiles.h"
#include "Screens.h"

namespace PowerCut {
namespace {

using E2e::Session;
using FaultSweep::FolderState;

using Dialogues::AnnOnLisbon;
using Dialogues::Berlin;
using Dialogues::Lisbon;
using Dialogues::OldLog;

// The desk's drives begin at the menu (RunOnce waits for it).
void AddOnePlane(Session& desk) { Dialogues::AddPlanes(desk, {Dialogues::Rome}); }

void BookOnLisbon(Session& desk) { Dialogues::Book(desk, Dialogues::AnnSmith); }

struct Scenario {
  const char* Name;
  FolderState Before;
  // Empty: the state an unbroken run leaves, for the commands whose bytes
  // the desk's tests do not spell out.
  FolderState After;
  std::vector<std::string> Command;  // the program first; none for only the check
  void (*Drive)(Session&);           // a desk's keys; nullptr for a command
  // Files in sub-folders, written before and never looked at again: a
  // copy's source.
  FolderState Fixed = {};
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.Name; }

std::vector<Scenario> Scenarios() {
  const std::string base = E2e::BaseBytes({Lisbon(3), Berlin});
  const std::string booked = E2e::BaseBytes({Lisbon(2), Berlin});
  std::string csv = "number,destination,distance,time,departure,price,seat\r\n";
  for (int i = 0; i < 3; ++i) csv += std::to_string(10 + i) + ",Paris,1850,02:30,23:45,250,120\r\n";
  return {
      {"AddPlane",
       {{"vorla.dat", base}, {"vorla.txt", OldLog}},
       {{"vorla.dat", base + E2e::BaseBytes({Dialogues::Rome.Record})}, {"vorla.txt", OldLog}},
       {ORVELLAN_BINARY},
       AddOnePlane},
      {"Booking",
       {{"vorla.dat", base}, {"vorla.txt", OldLog}},
       {{"vorla.dat", booked}, {"vorla.txt", OldLog + AnnOnLisbon}},
       {ORVELLAN_BINARY},
       BookOnLisbon},
      {"BookingThatCreatesTheLog",
       {{"vorla.dat", base}},
       {{"vorla.dat", booked}, {"vorla.txt", AnnOnLisbon}},
       {ORVELLAN_BINARY},
       BookOnLisbon},
      {"Import",
       {{"vorla.dat", base}, {"planes.csv", csv}},
       {},
       {ORVELLAN_BASE_BINARY, "import", "planes.csv", "vorla.dat"},
       nullptr},
      // An older backup, which the repair replaces.
      {"Repair",
       {{"vorla.dat", base + "a piece"}, {"vorla.dat.bak", E2e::BaseBytes({Berlin})}},
       {{"vorla.dat", base}, {"vorla.dat.bak", base + "a piece"}},
       {ORVELLAN_BASE_BINARY, "repair", "vorla.dat"},
       nullptr},
      {"Copy",
       {{"from/", ""}},
       {{"from/", ""}, {"vorla.dat", base}, {"vorla.txt", OldLog}},
       {ORVELLAN_BASE_BINARY, "copy", "from/vorla.dat", "vorla.dat"},
       nullptr,
       {{"from/vorla.dat", base}, {"from/vorla.txt", OldLog}}},
  };
}

struct Outcome {
  E2e::ExitStatus Status;    // of the operation
  E2e::ExitStatus Checked;   // of the next opening, check
  FolderState State;         // after check, its journals left out
  std::vector<std::string> Pending;  // journals still holding a change
  std::string CutBefore;     // the kind of call the cut came before
  std::string Screen;
};

std::string CutKind(const std::string& countsPath) {
  const std::string counts = ScratchFiles::ReadWhole(countsPath);
  const std::size_t at = counts.find("\ncut ");
  return at == std::string::npos ? "" : counts.substr(at + 5, counts.find('\n', at + 5) - at - 5);
}

// Each file named with what it is: "vorla.txt as after, vorla.dat as before".
std::string Compared(const FolderState& state, const FolderState& before,
                     const FolderState& after) {
  std::set<std::string> names;
  for (const FolderState* files : {&state, &before, &after})
    for (const auto& [name, bytes] : *files) names.insert(name);
  std::string text;
  for (const std::string& name : names) {
    const auto is = [&](const FolderState& files) {
      const auto found = files.find(name);
      const auto here = state.find(name);
      return found == files.end() ? here == state.end()
                                  : here != state.end() && here->second == found->second;
    };
    const bool asBefore = is(before);
    const bool asAfter = is(after);
    text += (text.empty() ? "" : ", ") + name +
            (asBefore && asAfter ? " unchanged"
             : asBefore          ? " as before"
             : asAfter           ? " as after"
                                 : " as neither");
  }
  return text;
}

// The files before, the operation with the environment given, then check.
Outcome RunOnce(const Scenario& scenario, const std::vector<std::string>& environment,
                const std::string& countsPath) {
  Session desk;
  for (const auto& [name, bytes] : scenario.Before) {
    if (name.ends_with('/'))
      std::filesystem::create_directory(E2e::PathIn(desk, name));
    else
      E2e::WriteFile(E2e::PathIn(desk, name), bytes);
  }
  for (const auto& [name, bytes] : scenario.Fixed) E2e::WriteFile(E2e::PathIn(desk, name), bytes);
  E2e::StartOptions options;
  std::filesystem::remove(countsPath);
  Outcome outcome;
  if (!scenario.Command.empty()) {
    options.Program = scenario.Command.front();
    options.Arguments.assign(scenario.Command.begin() + 1, scenario.Command.end());
    options.Environment = environment;
  }
  if (!scenario.Command.empty() && E2e::Start(desk, options)) {
    if (scenario.Drive != nullptr && E2e::WaitForCursor(desk, {1, 10})) scenario.Drive(desk);
    outcome.Status = E2e::WaitForExit(desk);
  }
  outcome.Screen = E2e::ScreenText(desk);
  outcome.CutBefore = CutKind(countsPath);

  Session check(desk.Folder);
  E2e::StartOptions checking;
  checking.Program = ORVELLAN_BASE_BINARY;
  checking.Arguments = {"check", "vorla.dat"};
  if (E2e::Start(check, checking)) outcome.Checked = E2e::WaitForExit(check);
  const FolderState files = FaultSweep::StateOf(desk.Folder);
  outcome.Pending = Journals::PendingJournals(files);
  outcome.State =
      Journals::WithoutEmptyNewLogs(Journals::WithoutIdleJournals(files), scenario.Before);
  return outcome;
}

class EveryCallPowerCut : public testing::TestWithParam<Scenario> {};

TEST_P(EveryCallPowerCut, LeavesTheFilesBeforeOrAfter) {
  const Scenario& scenario = GetParam();
  // Beside the run's folder, so they are not among its files.
  const std::string counts = (std::filesystem::temp_directory_path() /
                              ("orvellan-cut-" + std::to_string(getpid()) + "-" + scenario.Name))
                                 .string();

  // What check says of the state before, and of the state after.
  const Outcome unbroken = RunOnce(scenario, {"ORVELLAN_FAULT_COUNT=" + counts}, counts);
  ASSERT_EQ(unbroken.Status, E2e::Exited(0)) << unbroken.Screen;
  const FolderState after = scenario.After.empty() ? unbroken.State : scenario.After;
  ASSERT_EQ(unbroken.State, after) << FaultSweep::Describe(unbroken.State);
  ASSERT_TRUE(unbroken.Pending.empty()) << unbroken.Pending.front() << " holds a change";
  ASSERT_NE(unbroken.State, scenario.Before);
  const std::uint64_t calls = FaultSweep::ReadCounts(counts).FileCalls;
  ASSERT_GT(calls, 0u);
  Scenario untouched = scenario;
  untouched.Command.clear();
  untouched.Drive = nullptr;
  const Outcome before = RunOnce(untouched, {}, counts);
  ASSERT_EQ(before.State, scenario.Before) << FaultSweep::Describe(before.State);

  int halfDone = 0;
  for (std::uint64_t nth = 1; nth <= calls + 1; ++nth) {
    const bool afterTheRun = nth > calls;
    SCOPED_TRACE(afterTheRun ? "power cut after the run"
                             : "power cut at file call " + std::to_string(nth) + " of " +
                                   std::to_string(calls));
    const Outcome cut = RunOnce(
        scenario,
        {"ORVELLAN_FAULT_COUNT=" + counts, "ORVELLAN_FAULT=kind=any,nth=" + std::to_string(nth) +
                                               ",errno=crash"},
        counts);
    if (afterTheRun) {
      // Reported done: it must last.
      EXPECT_EQ(cut.Status, E2e::Exited(0)) << cut.Screen;
      EXPECT_EQ(cut.State, after) << FaultSweep::Describe(cut.State);
    } else {
      EXPECT_EQ(cut.Status, E2e::KilledBy(SIGKILL))
          << "the run took another path than the counted one; " << cut.Screen;
    }
    const bool isBefore = cut.State == scenario.Before;
    if (!cut.Pending.empty()) {
      ++halfDone;
      ADD_FAILURE() << scenario.Name << ": after a power cut at file call " << nth << ", "
                    << cut.Pending.front() << " still holds a change after the next opening";
      continue;
    }
    if (!isBefore && cut.State != after) {
      ++halfDone;
      ADD_FAILURE() << scenario.Name << ": half-done after a power cut at file call " << nth
                    << " of " << calls << " (before a call of " << cut.CutBefore
                    << "): " << Compared(cut.State, scenario.Before, after) << "; "
                    << FaultSweep::Describe(cut.State);
      continue;
    }
    EXPECT_EQ(cut.Checked, isBefore ? before.Checked : unbroken.Checked)
        << "check says of the state what it says of it " << (isBefore ? "before" : "after");
  }
  std::cout << "[ figure   ] " << scenario.Name << ": " << calls << " calls, " << calls + 1
            << " runs with a power cut, " << halfDone << " half-done\n";
  std::filesystem::remove(counts);
}

INSTANTIATE_TEST_SUITE_P(PowerCut, EveryCallPowerCut, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace PowerCut
