// Every file call of import and repair failed in turn: a run counts the
// calls, then one run per call fails that call, and after each the folder
// must hold exactly the files from before the command or exactly those from
// after it, and a run that did not get to the end must say so (status 1 and
// a message).
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <tuple>

#include "BaseToolHarness.h"

namespace BaseToolTest {
namespace {

// Every file in the folder by name, with its bytes.
using FolderState = std::map<std::string, std::string>;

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

std::uint64_t CountOf(const std::string& counts, std::string_view name) {
  const std::string key = "\n" + std::string(name) + " ";
  const std::string text = "\n" + counts;
  const std::size_t at = text.find(key);
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + key.size()));
}

struct Failure {
  const char* Name;  // as the fault seam takes it
  bool Absorbed;     // retried by the I/O layer: the command must succeed
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.Name; }

const Failure Failures[] = {
    {"EIO", false}, {"ENOSPC", false}, {"EINTR", true}, {"short", true}, {"full", false}};

class EveryCallFailed : public ToolFolder,
                        public testing::WithParamInterface<std::tuple<int, Failure>> {
 protected:
  FolderState State() const {
    FolderState state;
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
      state[entry.path().filename().string()] = ReadFile(entry.path());
    return state;
  }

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

  // The counts go beside the folder, so they are not among its files.
  std::string CountsPath() const { return (Folder.parent_path() / "calls.txt").string(); }

  RunResult RunWith(const Scenario& scenario, const std::string& fault) {
    Prepare(scenario);
    RunOptions options;
    options.Environment = {"ORVELLAN_FAULT_COUNT=" + CountsPath()};
    if (!fault.empty()) options.Environment.push_back("ORVELLAN_FAULT=" + fault);
    return Run(scenario.Arguments, options);
  }
};

TEST_P(EveryCallFailed, LeavesTheFilesBeforeOrAfterAndSaysSo) {
  const Scenario scenario = ScenarioNumber(std::get<0>(GetParam()));
  const Failure failure = std::get<1>(GetParam());
  const RunResult counted = RunWith(scenario, "");
  ASSERT_EQ(counted.Status, 0) << counted.Err;
  ASSERT_EQ(State(), scenario.After);
  const std::uint64_t calls = CountOf(ReadFile(CountsPath()), "any");
  ASSERT_GT(calls, 0u);

  int halfWritten = 0;
  for (std::uint64_t nth = 1; nth <= calls; ++nth) {
    const std::string fault = "kind=any,nth=" + std::to_string(nth) + ",errno=" + failure.Name;
    SCOPED_TRACE(fault);
    const RunResult run = RunWith(scenario, fault);
    EXPECT_EQ(CountOf(ReadFile(CountsPath()), "fired"), 1u)
        << "the run took another path than the counted one";
    const FolderState state = State();
    if (state != scenario.Before && state != scenario.After) {
      ++halfWritten;
      ADD_FAILURE() << "half-written; status " << run.Status << ", " << run.Err;
      continue;
    }
    if (failure.Absorbed) {
      EXPECT_EQ(run.Status, 0) << run.Err;
      EXPECT_EQ(state, scenario.After);
      continue;
    }
    // A failure that could do no harm may go on (flushing a folder, say).
    if (state == scenario.After && run.Status == 0) continue;
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(run.Err.starts_with("orvellan-base: ")) << run.Err;
  }
  std::cout << "[ figure   ] " << scenario.Name << " " << failure.Name << ": " << calls
            << " calls failed one by one, " << halfWritten << " runs half-written\n";
}

std::string CaseName(const testing::TestParamInfo<std::tuple<int, Failure>>& info) {
  return std::string(ScenarioNumber(std::get<0>(info.param)).Name) + "_" +
         std::get<1>(info.param).Name;
}

INSTANTIATE_TEST_SUITE_P(Tool, EveryCallFailed,
                         testing::Combine(testing::Values(0, 1, 2), testing::ValuesIn(Failures)),
                         CaseName);

// Every file call in turn is where the command is killed (SIGKILL, no
// handler runs); the next command to open the base (check) then shows the
// folder before or after exactly, and finds nothing wrong. Temporaries a kill
// leaves beside a file (NAME.xxxxxx) are not the base's, and nothing reads
// them. A copy killed between its two renames leaves the copied log alone,
// which the same copy run again finishes.
class EveryCallKilled : public EveryCallFailed {
 protected:
  static bool Temporary(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && name.size() - dot == 7 && name.find(".dat") != dot &&
           name.find(".txt") != dot && name.find(".csv") != dot && name.find(".bak") != dot;
  }
  FolderState Kept() const {
    FolderState state = State();
    for (auto it = state.begin(); it != state.end();)
      it = Temporary(it->first) ? state.erase(it) : std::next(it);
    return state;
  }
};

TEST_P(EveryCallKilled, TheNextOpeningShowsBeforeOrAfter) {
  const Scenario scenario = ScenarioNumber(std::get<0>(GetParam()));
  const RunResult counted = RunWith(scenario, "");
  ASSERT_EQ(counted.Status, 0) << counted.Err;
  const std::uint64_t calls = CountOf(ReadFile(CountsPath()), "any");
  ASSERT_GT(calls, 0u);
  FolderState logAlone = scenario.Before;
  if (scenario.After.count("vorla.txt") != 0) logAlone["vorla.txt"] = scenario.After.at("vorla.txt");
  int halfDone = 0;
  int killed = 0;
  for (std::uint64_t nth = 1; nth <= calls; ++nth) {
    const std::string fault = "kind=any,nth=" + std::to_string(nth) + ",errno=kill";
    SCOPED_TRACE(fault);
    const RunResult run = RunWith(scenario, fault);
    if (run.Status == -1) ++killed;
    if (std::filesystem::exists(Path("vorla.dat"))) {
      const RunResult check = Run({"check", "vorla.dat"});
      const bool piece = ReadFile(Path("vorla.dat")).size() % 35 != 0;
      EXPECT_EQ(check.Status, piece ? 1 : 0) << check.Out << check.Err;
    }
    const FolderState state = Kept();
    if (state != scenario.Before && state != scenario.After && state != logAlone) {
      ++halfDone;
      ADD_FAILURE() << "half-done; status " << run.Status << ", " << run.Err;
    }
  }
  EXPECT_GT(killed, 0);
  std::cout << "[ figure   ] " << scenario.Name << " killed: " << calls << " calls, " << killed
            << " runs killed, " << halfDone << " half-done\n";
}

INSTANTIATE_TEST_SUITE_P(Tool, EveryCallKilled,
                         testing::Combine(testing::Values(0, 1, 2),
                                          testing::Values(Failure{"kill", false})),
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
