/*
 * Copies a directory tree into a map and back, tells how one such map departs from two others, and
 * runs a program inside the tree. ReadState, WriteState and Held share one convention: a name
 * ending in '/' is a folder and carries no bytes. RunCommand keeps its capture files next to the
 * folder, not in it, so a ReadState taken afterwards does not count them as part of the result.
 */
#include "Folders.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "ScratchFiles.h"

namespace KillSweep {

namespace fs = std::filesystem;

namespace {

std::string Held(const FolderState& state, const std::string& name) {
  const auto found = state.find(name);
  if (found == state.end()) return "absent";
  if (name.ends_with('/')) return "a folder";
  return std::to_string(found->second.size()) + " bytes";
}

// How long the next opening may take before it counts as hanging.
constexpr unsigned CommandDeadlineSeconds = 30;

}  // namespace

FolderState ReadState(const fs::path& folder) {
  FolderState state;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_directory())
      state[name + "/"] = "";
    else
      state[name] = ScratchFiles::ReadWhole(entry.path());
  }
  return state;
}

void WriteState(const fs::path& folder, const FolderState& state) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& [name, bytes] : state) {
    if (name.ends_with('/')) {
      fs::create_directories(folder / name);
      continue;
    }
    fs::create_directories((folder / name).parent_path());
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

std::string Differences(const FolderState& now, const FolderState& before,
                        const FolderState& after) {
  // Serves only as the union of names. insert keeps an entry that is there already, so its bytes
  // must not be used for comparing.
  FolderState names = now;
  names.insert(before.begin(), before.end());
  names.insert(after.begin(), after.end());
  std::string text;
  for (const auto& entry : names) {
    const std::string& name = entry.first;
    const auto mine = now.find(name);
    const auto matches = [&](const FolderState& state) {
      const auto theirs = state.find(name);
      // A name missing on both sides counts as equal, so a file rightly deleted is no difference.
      if (mine == now.end() || theirs == state.end()) return mine == now.end() && theirs == state.end();
      return mine->second == theirs->second;
    };
    // A name equal to just one state is listed too, marked with which one, because a mixture of
    // the two is what shows a half-done change.
    if (matches(before) && matches(after)) continue;
    text += "\n    " + name + ": " + Held(now, name) +
            (matches(before) ? " as before" : matches(after) ? " as after" : "") + " (before: " +
            Held(before, name) + ", after: " + Held(after, name) + ")";
  }
  return text;
}

CommandResult RunCommand(const fs::path& folder, const std::vector<std::string>& command) {
  const fs::path output = folder.parent_path() / (folder.filename().string() + ".output");
  const fs::path errors = folder.parent_path() / (folder.filename().string() + ".errors");
  // execv wants pointers to writable characters, so they point into these copies, which must
  // outlive argv.
  std::vector<std::string> copies = command;
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // _exit keeps the child from flushing stream buffers inherited from the parent. 125 means the
    // setup failed, 126 that the program could not be executed.
    if (out < 0 || err < 0 || in < 0 || chdir(folder.c_str()) != 0) _exit(125);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    alarm(CommandDeadlineSeconds);  // kept across exec: a hang ends as a failure
    execv(argv[0], argv.data());
    _exit(126);
  }
  CommandResult result;
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return result;
  // A child ended by a signal, such as the alarm's, keeps the initial -1.
  if (WIFEXITED(status)) result.Status = WEXITSTATUS(status);
  result.Output = ScratchFiles::ReadWhole(output);
  result.Errors = ScratchFiles::ReadWhole(errors);
  fs::remove(output);
  fs::remove(errors);
  return result;
}

}  // namespace KillSweep
