// Every file call of import, repair and copy failed in turn (see
// FaultSweep.h): the folder as before the command or as after it, and a run
// that did not get to the end says so (status 1 and a message).
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <tuple>

#include "BaseToolHarness.h"
#include "FaultSweep.h"
#include "Journals.h"

namespace BaseToolTest {
namespace {

using FaultSweep::FolderState;

struct Scenario {
  const char* Name;
  std::vector<std::string> Arguments;
  FolderState Before;
  FolderState After;
};

const std::string TwoPlanes = Bytes(Plane(1, "Oslo")) + Bytes(Plane(2, "Rome"));
const std::string Piece = "a piece";

Scenario Import() {
  std::string csv = "number,destination,distance,time,departure,price,seat\r\n";
  std::string added;
  for (int i = 0; i < 3; ++i) {
    csv += std::to_string(10 + i) + ",Paris,1850,02:30,23:45,250,120\r\n";
    added += Bytes(Plane(static_cast<std::uint16_t>(10 + i), "Paris"));
  }
  // The new planes go over the trailing piece.
  return {"Import",
          {"import", "planes.csv"},
          {{"vorla.dat", TwoPlanes + Piece}, {"planes.csv", csv}},
          {{"vorla.dat", TwoPlanes + added}, {"planes.csv", csv}}};
}

Scenario Repair() {
  const std::string oldBackup = Bytes(Plane(9, "Nice"));
  return {"Repair",
          {"repair", "vorla.dat"},
          {{"vorla.dat", TwoPlanes + Piece}, {"vorla.dat.bak", oldBackup}},
          {{"vorla.dat", TwoPlanes}, {"vorla.dat.bak", TwoPlanes + Piece}}};
}

// An empty log is there before: the copy's log takes its place, and a
// failure must leave it empty again, not gone.
Scenario Copy() {
  const std::string log = "a log of the source\r\n";
  return {"Copy",
          {"copy", "../from/vorla.dat", "vorla.dat"},
          {{"vorla.txt", ""}},
          {{"vorla.txt", log}, {"vorla.dat", TwoPlanes}}};
}

Scenario ScenarioNumber(int number) {
  return number == 0 ? Import() : number == 1 ? Repair() : Copy();
}

class EveryCallFailed
    : public ToolFolder,
      public testing::WithParamInterface<std::tuple<int, FaultSweep::Failure>> {
 protected:
  void Prepare(const Scenario& scenario) {
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
      std::filesystem::remove_all(entry.path());
    for (const auto& [name, bytes] : scenario.Before) WriteFile(Path(name), bytes);
    // A copy's source lies outside the folder looked at.
    const std::filesystem::path source = Folder.parent_path() / "from";
    std::filesystem::create_directories(source);
    WriteFile(source / "vorla.dat", TwoPlanes);
    WriteFile(source / "vorla.txt", "a log of the source\r\n");
  }

  // The tool says what failed with status 1 and a message naming itself.
  FaultSweep::Run RunWith(const Scenario& scenario, const std::vector<std::string>& environment) {
    Prepare(scenario);
    RunOptions options;
    options.Environment = environment;
    const RunResult result = Run(scenario.Arguments, options);
    FaultSweep::Run run;
    run.State = FaultSweep::StateOf(Folder);
    run.Succeeded = result.Status == 0;
    run.Reported = result.Status == 1 && result.Err.starts_with("orvellan-base: ");
    run.Why = "status " + std::to_string(result.Status) + ", " + result.Err;
    return run;
  }
};

TEST_P(EveryCallFailed, LeavesTheFilesBeforeOrAfterAndSaysSo) {
  const Scenario tool = ScenarioNumber(std::get<0>(GetParam()));
  // The counts go beside the folder, so they are not among its files.
  FaultSweep::Scenario scenario{tool.Name,
                                {tool.Before, tool.After},
                                (Folder.parent_path() / "calls.txt").string(),
                                [&](const std::vector<std::string>& environment,
                                    const FaultSweep::Failure&) {
                                  return RunWith(tool, environment);
                                }};
  FaultSweep::Sweep(scenario, std::get<1>(GetParam()));
}

std::string CaseName(const testing::TestParamInfo<std::tuple<int, FaultSweep::Failure>>& info) {
  return std::string(ScenarioNumber(std::get<0>(info.param)).Name) + "_" +
         std::get<1>(info.param).Name;
}

INSTANTIATE_TEST_SUITE_P(Tool, EveryCallFailed,
                         testing::Combine(testing::Values(0, 1, 2),
                                          testing::ValuesIn(FaultSweep::Failures)),
                         CaseName);

// Every file call in turn is where the command is killed (SIGKILL, no
// handler runs); the next command to open the base (check) then shows the
// folder before or after exactly, and finds nothing wrong. Temporaries a kill
// leaves beside a file (NAME.xxxxxx) are not the base's, and nothing reads
// them. A copy killed anywhere is undone by the next opening of its
// destination, which the same copy run again makes whole.
class EveryCallKilled : public EveryCallFailed {
 protected:
  static bool Temporary(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && name.size() - dot == 7 && name.find(".dat") != dot &&
           name.find(".txt") != dot && name.find(".csv") != dot && name.find(".bak") != dot;
  }
  FaultSweep::FolderState Kept() const {
    FaultSweep::FolderState state = FaultSweep::StateOf(Folder);
    for (auto it = state.begin(); it != state.end();)
      it = Temporary(it->first) ? state.erase(it) : std::next(it);
    return state;
  }
};

TEST_P(EveryCallKilled, TheNextOpeningShowsBeforeOrAfter) {
  const Scenario scenario = ScenarioNumber(std::get<0>(GetParam()));
  const std::string counts = (Folder.parent_path() / "calls.txt").string();
  const FaultSweep::Failure none{"EIO", EIO, false};
  const FaultSweep::Run counted = RunWith(scenario, FaultSweep::Environment(counts, 0, none));
  ASSERT_TRUE(counted.Succeeded) << counted.Why;
  const std::uint64_t calls = FaultSweep::ReadCounts(counts).FileCalls;
  ASSERT_GT(calls, 0u);
  int halfDone = 0;
  int killed = 0;
  for (std::uint64_t nth = 1; nth <= calls; ++nth) {
    const std::string fault = "ORVELLAN_FAULT=kind=any,nth=" + std::to_string(nth) + ",errno=kill";
    SCOPED_TRACE(fault);
    const FaultSweep::Run run = RunWith(scenario, {fault});
    if (run.Why.starts_with("status -1")) ++killed;
    // Also where the base is not there yet (a copy into an empty folder):
    // opening it settles what a copy cut short left.
    const RunResult check = Run({"check", "vorla.dat"});
    if (std::filesystem::exists(Path("vorla.dat"))) {
      const bool piece = ReadFile(Path("vorla.dat")).size() % 35 != 0;
      EXPECT_EQ(check.Status, piece ? 1 : 0) << check.Out << check.Err;
    }
    const FaultSweep::FolderState state = Journals::WithoutIdleJournals(Kept());
    if (state != scenario.Before && state != scenario.After) {
      ++halfDone;
      ADD_FAILURE() << "half-done; " << run.Why << "; " << FaultSweep::Describe(state);
    }
  }
  EXPECT_GT(killed, 0);
  std::cout << "[ figure   ] " << scenario.Name << " killed: " << calls << " calls, " << killed
            << " runs killed, " << halfDone << " half-done\n";
}

INSTANTIATE_TEST_SUITE_P(Tool, EveryCallKilled,
                         testing::Combine(testing::Values(0, 1, 2),
                                          testing::Values(FaultSweep::Failure{"kill", 0, false})),
                         CaseName);

// The base's rename failing after the log's: the log is taken back and the
// folder is as before. A log left by a copy that a crash stopped between the
// two renames is finished by the same copy run again; any other log is
// still refused.
TEST_F(ToolFolder, CopyIntoFilesIsAllOrNone) {
  const std::string log = "a log of the source\r\n";
  WriteFile(Path("from.dat"), TwoPlanes);
  WriteFile(Path("vorla.txt"), log);
  std::filesystem::create_directory(Path("to"));
  RunOptions failing;
  failing.Environment = {"ORVELLAN_FAULT=kind=rename,nth=2,errno=EIO"};
  const RunResult failed = Run({"copy", "from.dat", "to/vorla.dat"}, failing);
  EXPECT_EQ(failed.Status, 1);
  EXPECT_NE(failed.Err.find("to/vorla.dat: "), std::string::npos) << failed.Err;
  EXPECT_TRUE(std::filesystem::is_empty(Path("to")));

  WriteFile(Path("to/vorla.txt"), log);  // as the crash leaves it
  const RunResult finished = Run({"copy", "from.dat", "to/vorla.dat"});
  EXPECT_EQ(finished.Status, 0) << finished.Err;
  EXPECT_EQ(ReadFile(Path("to/vorla.dat")), TwoPlanes);
  EXPECT_EQ(ReadFile(Path("to/vorla.txt")), log);

  std::filesystem::remove(Path("to/vorla.dat"));
  WriteFile(Path("to/vorla.txt"), log + "another booking\r\n");
  const RunResult refused = Run({"copy", "from.dat", "to/vorla.dat"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("is not empty"), std::string::npos) << refused.Err;
  EXPECT_FALSE(std::filesystem::exists(Path("to/vorla.dat")));
}

}  // namespace
}  // namespace BaseToolTest
