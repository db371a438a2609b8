#pragma once
// Runs the built orvellan-base in a temporary folder of its own, and makes
// the files it works on.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Planes.h"
#include "storage/PlaneRecord.h"

namespace BaseToolTest {

struct RunResult {
  int Status = -1;  // exit status; -1 when killed by a signal (also at the deadline)
  std::string Out;
  std::string Err;  // with ErrorOnTerminal: what the terminal received
};

struct RunOptions {
  std::string Input;             // standard input
  std::uint64_t FileLimit = 0;   // RLIMIT_FSIZE in bytes when not 0
  std::vector<std::string> Environment;  // "NAME=value" entries added
  bool ErrorOnTerminal = false;  // standard error a pseudo-terminal
  unsigned Deadline = 30;        // seconds before the run is killed: a hang fails, never blocks
};

class ToolFolder : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path Path(std::string_view name) const { return Folder / name; }
  RunResult Run(const std::vector<std::string>& arguments, const RunOptions& options = {});
  // Run in two steps, for a test that acts on the command while it runs.
  pid_t Start(const std::vector<std::string>& arguments, const RunOptions& options = {});
  RunResult Wait(pid_t child);

  std::filesystem::path Folder;
  int TerminalMaster = -1;  // the started run's terminal, with ErrorOnTerminal
};

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

// A sound record: zeros after the destination, arrival as the desk computes it.
Storage::PlaneRecord Plane(std::uint16_t number, std::string_view destination,
                        Storage::ClockTime time = {30, 2}, Storage::ClockTime departure = {45, 23});
using Planes::Bytes;

}  // namespace BaseToolTest
