#pragma once
// The files of a folder as one value, and the companion command run in it.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace KillSweep {

// Every file and folder below a folder by its relative name, with its bytes;
// a folder's name ends in '/' and has no bytes.
using FolderState = std::map<std::string, std::string>;

FolderState ReadState(const std::filesystem::path& folder);
// Empties the folder, then makes it hold exactly this.
void WriteState(const std::filesystem::path& folder, const FolderState& state);

// Each name whose bytes match neither state, with what it holds against each:
// "vorla.txt: 290 bytes (before: 145 bytes, after: 290 bytes)".
std::string Differences(const FolderState& now, const FolderState& before,
                        const FolderState& after);

struct CommandResult {
  int Status = -1;  // exit status; -1 when it did not end by itself in time
  std::string Output;  // standard output: a command's report
  std::string Errors;  // standard error: its notices and messages
};

// Runs the command in the folder; its output goes to files beside it.
CommandResult RunCommand(const std::filesystem::path& folder,
                         const std::vector<std::string>& command);

}  // namespace KillSweep
