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

Scenario ScenarioNumber(int number) { return number == 0 ? Import() : Repair(); }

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
                         testing::Combine(testing::Values(0, 1), testing::ValuesIn(Failures)),
                         CaseName);

}  // namespace
}  // namespace BaseToolTest
