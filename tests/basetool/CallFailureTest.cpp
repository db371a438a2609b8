// Every file call of import, repair and copy failed in turn (see
// FaultSweep.h): the folder as before the command or as after it, and a run
// that did not get to the end says so (status 1 and a message).
#include <filesystem>
#include <string>
#include <tuple>

#include "BaseToolHarness.h"
#include "FaultSweep.h"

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
