// Every call that changes a file, killed in turn: a run under strace finds
// the calls of an operation, then one run per call is killed with SIGKILL
// as it makes that call. After each, the next opening of the base (check,
// which also rolls back what a killed change left behind) must find the
// files exactly as before the operation or exactly as after it, and report
// of them what it reports of that state (with, at most, a notice of what it
// rolled back).
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "DeskDialogues.h"
#include "Folders.h"
#include "Harness.h"
#include "Journals.h"
#include "ScratchFiles.h"
#include "Screens.h"
#include "Strace.h"

namespace KillSweep {
namespace {

namespace fs = std::filesystem;
using E2e::Session;

using Dialogues::Berlin;
using Dialogues::Lisbon;
using Dialogues::OldLog;

// The desk's drives begin once it shows the menu.
void AddOnePlane(Session& desk) {
  if (Dialogues::AtMenu(desk)) Dialogues::AddPlanes(desk, {Dialogues::Rome});
}

void BookOnLisbon(Session& desk) {
  if (Dialogues::AtMenu(desk)) Dialogues::Book(desk, Dialogues::AnnSmith);
}

struct Scenario {
  const char* Name;
  FolderState Before;
  std::vector<std::string> Command;  // the program first
  void (*Drive)(Session&);           // the keys a desk is given; none for a command
  std::string Checked;               // the base the next opening is given
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.Name; }

std::vector<Scenario> Scenarios() {
  const std::string base = E2e::BaseBytes({Lisbon(3), Berlin});
  std::string csv = "number,destination,distance,time,departure,price,seat\r\n";
  for (int i = 0; i < 3; ++i) csv += std::to_string(10 + i) + ",Paris,1850,02:30,23:45,250,120\r\n";
  return {
      {"AddPlane", {{"vorla.dat", base}, {"vorla.txt", OldLog}}, {ORVELLAN_BINARY}, AddOnePlane,
       "vorla.dat"},
      {"Booking", {{"vorla.dat", base}, {"vorla.txt", OldLog}}, {ORVELLAN_BINARY}, BookOnLisbon,
       "vorla.dat"},
      {"BookingThatCreatesTheLog", {{"vorla.dat", base}}, {ORVELLAN_BINARY}, BookOnLisbon,
       "vorla.dat"},
      {"Import",
       {{"vorla.dat", base}, {"planes.csv", csv}},
       {ORVELLAN_BASE_BINARY, "import", "planes.csv", "vorla.dat"},
       nullptr,
       "vorla.dat"},
      // An older backup, which the repair replaces.
      {"Repair",
       {{"vorla.dat", base + "a piece"}, {"vorla.dat.bak", E2e::BaseBytes({Berlin})}},
       {ORVELLAN_BASE_BINARY, "repair", "vorla.dat"},
       nullptr,
       "vorla.dat"},
      {"Copy",
       {{"vorla.dat", base}, {"vorla.txt", OldLog}, {"dst/", ""}},
       {ORVELLAN_BASE_BINARY, "copy", "vorla.dat", "dst/vorla.dat"},
       nullptr,
       "dst/vorla.dat"},
  };
}

// The leak check stops a process that is traced already; it has nothing to
// do with what is proved here.
std::string SanitizerOptions() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (options && *options ? std::string(options) + ":" : "") +
         "detect_leaks=0";
}

struct RunResult {
  E2e::ExitStatus Status;
  std::string Screen;
  std::string Trace;
  CommandResult Opening;  // the next opening's report
  FolderState Files;      // after the next opening
};

RunResult RunOnce(const Scenario& scenario, const fs::path& root, const ChangingCall* killAt) {
  const fs::path work = root / "work";
  const fs::path trace = root / "trace.txt";
  WriteState(work, scenario.Before);
  RunResult run;
  {
    Session session(work.string());
    E2e::StartOptions options;
    options.Program = ORVELLAN_STRACE;
    options.Arguments =
        StraceArguments(trace.string(), {SanitizerOptions()}, scenario.Command, killAt);
    if (E2e::Start(session, options)) {
      if (scenario.Drive) scenario.Drive(session);
      run.Status = E2e::WaitForExit(session);
    }
    run.Screen = E2e::ScreenText(session);
  }
  run.Trace = E2e::ReadFile(trace.string());
  run.Opening = RunCommand(work, {ORVELLAN_BASE_BINARY, "check", scenario.Checked});
  run.Files = ReadState(work);
  return run;
}

// Files a killed run left that neither state has: temporaries of a write
// beside its target. Journals are left out first (see Journals.h).
FolderState WithoutStrays(const FolderState& files, const FolderState& before,
                          const FolderState& after, std::vector<std::string>& strays) {
  FolderState kept;
  for (const auto& [name, bytes] : files) {
    const bool known = before.contains(name) || after.contains(name);
    if (!known && !name.ends_with('/'))
      strays.push_back(name);
    else
      kept[name] = bytes;
  }
  return kept;
}

class KillSweep : public testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    Root = ScratchFiles::MakeFolder("kill");
    ASSERT_FALSE(Root.empty());
  }
  void TearDown() override {
    ScratchFiles::Remove(Root);
  }
  fs::path Root;
};

TEST_P(KillSweep, EveryChangingCallKilledLeavesBeforeOrAfter) {
  const Scenario& scenario = GetParam();
  const fs::path work = Root / "work";
  WriteState(work, scenario.Before);
  const CommandResult openingBefore =
      RunCommand(work, {ORVELLAN_BASE_BINARY, "check", scenario.Checked});
  ASSERT_EQ(ReadState(work), scenario.Before) << "check changed the files";

  const RunResult whole = RunOnce(scenario, Root, nullptr);
  ASSERT_EQ(whole.Status, E2e::Exited(0)) << whole.Screen;
  const FolderState& before = scenario.Before;
  const FolderState after = Journals::WithoutIdleJournals(whole.Files);
  ASSERT_TRUE(Journals::PendingJournals(after).empty()) << "a journal holds a change";
  ASSERT_NE(after, before);
  EXPECT_EQ(whole.Opening.Status, 0) << whole.Opening.Output;
  EXPECT_NE(whole.Opening.Output.find("no problems"), std::string::npos) << whole.Opening.Output;
  const std::vector<ChangingCall> calls = ChangingCallsUnder(whole.Trace, Root.string());
  ASSERT_FALSE(calls.empty()) << whole.Trace;

  int halfDone = 0;
  int leftStrays = 0;
  std::string strayNames;
  for (std::size_t index = 0; index < calls.size(); ++index) {
    const ChangingCall& call = calls[index];
    const std::string where = std::string(scenario.Name) + " killed at " + call.Kind + " #" +
                              std::to_string(call.Nth) + " (changing call " +
                              std::to_string(index + 1) + " of " + std::to_string(calls.size()) +
                              "): " + call.Line;
    SCOPED_TRACE(where);
    const RunResult run = RunOnce(scenario, Root, &call);
    // Killed where the counted run made the call, not elsewhere.
    const std::vector<ChangingCall> made = ChangingCallsUnder(run.Trace, Root.string());
    EXPECT_EQ(run.Status, E2e::KilledBy(SIGKILL)) << run.Screen;
    EXPECT_TRUE(KilledBySigkill(run.Trace));
    EXPECT_EQ(made.size(), index + 1) << "the run took another path than the counted one";
    if (!made.empty()) {
      EXPECT_TRUE(made.back().Line.ends_with("= ?")) << made.back().Line;
    }

    const std::vector<std::string> pending = Journals::PendingJournals(run.Files);
    const FolderState files =
        Journals::WithoutEmptyNewLogs(Journals::WithoutIdleJournals(run.Files), before);
    std::vector<std::string> strays;
    const FolderState kept = WithoutStrays(files, before, after, strays);
    const bool asBefore = kept == before;
    if (!pending.empty()) {
      ++halfDone;
      ADD_FAILURE() << "half-done: " << where << ": " << pending.front()
                    << " still holds a change after the next opening, which said (status "
                    << run.Opening.Status << "): " << run.Opening.Errors << run.Opening.Output;
      continue;
    }
    if (!asBefore && kept != after) {
      ++halfDone;
      ADD_FAILURE() << "half-done: " << where << Differences(run.Files, before, after)
                    << "\n  the next opening said (status " << run.Opening.Status
                    << "): " << run.Opening.Errors << run.Opening.Output;
      continue;
    }
    if (!strays.empty()) {
      ++leftStrays;
      if (strayNames.empty()) strayNames = strays.front();
    }
    const CommandResult& expected = asBefore ? openingBefore : whole.Opening;
    EXPECT_EQ(run.Opening.Status, expected.Status) << run.Opening.Errors << run.Opening.Output;
    EXPECT_EQ(run.Opening.Output, expected.Output) << run.Opening.Errors;
  }
  std::cout << "[ figure   ] " << scenario.Name << ": " << calls.size()
            << " file-changing calls, " << calls.size() << " runs killed, " << halfDone
            << " half-done, " << leftStrays << " left a temporary file"
            << (strayNames.empty() ? "" : " (such as " + strayNames + ")") << "\n";
}

INSTANTIATE_TEST_SUITE_P(Operations, KillSweep, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace KillSweep
