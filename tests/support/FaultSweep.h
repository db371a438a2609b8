#pragma once
// The every-call fault sweep shared by the desk's and the tool's tests: a run
// of a scenario counts its file calls, then one run per call fails that call,
// and after each the folder must hold exactly the files of one allowed state
// (before, after, or a whole step between) and the program must have gone on
// or said what failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace FaultSweep {

// Every file of a folder by name, with its bytes; sub-folders count as files
// of their own, named with a trailing slash.
using FolderState = std::map<std::string, std::string>;
FolderState StateOf(const std::filesystem::path& folder, const std::set<std::string>& ignored = {});
// Names and sizes, for a failure's message.
std::string Describe(const FolderState& state);

struct Failure {
  const char* Name;  // as the fault seam takes it
  // The errno the program meets; 0 when none in particular does (absorbed,
  // or "full", whose ENOSPC falls on whatever call comes next).
  int Error;
  // Retried or finished by the I/O layer: the run must end as without it.
  bool Absorbed;
};
void PrintTo(const Failure& failure, std::ostream* out);
// EIO, ENOSPC, EINTR, a short transfer, and "full": a transfer of half its
// bytes and then ENOSPC for whatever call comes next.
extern const std::vector<Failure> Failures;

// The environment entries that count a run's calls into countsPath and fail
// the nth file call (no plan for nth 0).
std::vector<std::string> Environment(const std::string& countsPath, std::uint64_t nth,
                                     const Failure& failure);

struct Counts {
  std::uint64_t FileCalls = 0;  // of every kind on files ("any")
  std::uint64_t Fired = 0;
};
// As the seam wrote them at the run's exit; all 0 when there is no file.
Counts ReadCounts(const std::string& countsPath);

struct Run {
  FolderState State;
  bool Succeeded = false;  // ended as the operation does when all goes well
  // Stopped and told of the failure as this program must (its code, its
  // message); false with Why saying what was seen instead.
  bool Reported = false;
  std::string Why;
};

struct Scenario {
  std::string Name;
  // The states a run may leave: before first, the whole operation's last.
  std::vector<FolderState> Allowed;
  std::string CountsPath;
  // One run with the environment entries given; the failure is the one
  // injected, for judging what the program said.
  std::function<Run(const std::vector<std::string>& environment, const Failure& failure)> Drive;
};

// The sweep for one kind of failure, with its failures reported through
// gtest; prints a figure line: the calls failed and the runs half-written.
void Sweep(const Scenario& scenario, const Failure& failure);

}  // namespace FaultSweep
