/*
 * Fails the file calls of a program run one at a time and judges the folder each run leaves. Sweep
 * first drives the scenario with no fault planned, to learn how many calls it makes, then once per
 * call with that one set to fail. The plan goes to the program through environment entries, and
 * its counts come back in a file at CountsPath, removed before each run so that an earlier run's
 * counts cannot be taken for its own.
 */
#include "FaultSweep.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>

#include "ScratchFiles.h"

namespace FaultSweep {

namespace {

// The newline put before both the text and the name makes a match begin at a line's start, on the
// first line too: with the lines "any 12" and "fired 1", asking for fired gives 1, and a line for
// "many" would not answer for "any". An absent name counts as 0.
std::uint64_t CountOf(const std::string& counts, std::string_view name) {
  const std::string key = std::string("\n").append(name).append(" ");
  const std::string text = "\n" + counts;
  const std::size_t at = text.find(key);
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + key.size()));
}

}  // namespace

const std::vector<Failure> Failures = {
    {"EIO", EIO, false},  {"ENOSPC", ENOSPC, false}, {"EINTR", 0, true},
    {"short", 0, true},   {"full", 0, false},
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.Name; }

// Looks at one level only: a sub-folder is recorded by its name with an empty value, and what it
// holds is not compared.
FolderState StateOf(const std::filesystem::path& folder, const std::set<std::string>& ignored) {
  FolderState state;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (ignored.contains(name)) continue;
    if (entry.is_directory())
      state[name + "/"] = "";
    else
      state[name] = ScratchFiles::ReadWhole(entry.path());
  }
  return state;
}

std::string Describe(const FolderState& state) {
  std::string text;
  for (const auto& [name, bytes] : state)
    text += (text.empty() ? "" : ", ") + name + " (" + std::to_string(bytes.size()) + " bytes)";
  return text.empty() ? "nothing" : text;
}

std::vector<std::string> Environment(const std::string& countsPath, std::uint64_t nth,
                                     const Failure& failure) {
  std::vector<std::string> entries = {"ORVELLAN_FAULT_COUNT=" + countsPath};
  // For nth 3 and EIO the entry is ORVELLAN_FAULT=kind=any,nth=3,errno=EIO; the failure goes by
  // its name, not its number.
  if (nth > 0)
    entries.push_back("ORVELLAN_FAULT=kind=any,nth=" + std::to_string(nth) +
                      ",errno=" + failure.Name);
  return entries;
}

Counts ReadCounts(const std::string& countsPath) {
  const std::string counts = ScratchFiles::ReadWhole(countsPath);
  return {CountOf(counts, "any"), CountOf(counts, "fired")};
}

void Sweep(const Scenario& scenario, const Failure& failure) {
  ASSERT_GE(scenario.Allowed.size(), 2u) << "a scenario has a before and an after";
  const FolderState& after = scenario.Allowed.back();
  std::filesystem::remove(scenario.CountsPath);
  const Run counted = scenario.Drive(Environment(scenario.CountsPath, 0, failure), failure);
  ASSERT_TRUE(counted.Succeeded) << counted.Why;
  ASSERT_EQ(counted.State, after) << Describe(counted.State);
  const std::uint64_t calls = ReadCounts(scenario.CountsPath).FileCalls;
  // With no calls counted the loop below would not run once, and the sweep would pass having
  // tested nothing.
  ASSERT_GT(calls, 0u);

  int halfWritten = 0;
  for (std::uint64_t nth = 1; nth <= calls; ++nth) {
    SCOPED_TRACE("file call " + std::to_string(nth) + " of " + std::to_string(calls) + " fails: " +
                 failure.Name);
    std::filesystem::remove(scenario.CountsPath);
    const Run run = scenario.Drive(Environment(scenario.CountsPath, nth, failure), failure);
    EXPECT_EQ(ReadCounts(scenario.CountsPath).Fired, 1u)
        << "the run took another path than the counted one";
    if (std::find(scenario.Allowed.begin(), scenario.Allowed.end(), run.State) ==
        scenario.Allowed.end()) {
      ++halfWritten;
      ADD_FAILURE() << "half-written: " << Describe(run.State) << "; " << run.Why;
      continue;
    }
    if (failure.Absorbed) {
      EXPECT_TRUE(run.Succeeded) << run.Why;
      EXPECT_EQ(run.State, after) << Describe(run.State);
      continue;
    }
    // A failure that could do no harm may go unreported: flushing the folder
    // of a file already flushed itself, say.
    if (run.Succeeded && run.State == after) continue;
    // Reached when the run did not end well or stopped at an allowed state short of the last: the
    // program must then have told of the failure.
    EXPECT_TRUE(run.Reported) << run.Why;
  }
  std::cout << "[ figure   ] " << scenario.Name << " " << failure.Name << ": " << calls
            << " calls failed one by one, " << halfWritten << " runs half-written\n";
}

}  // namespace FaultSweep
