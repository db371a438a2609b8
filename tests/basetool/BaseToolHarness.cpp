/*
 * Runs the base tool's binary as a child process in a scratch folder and hands back its exit
 * status and output. Start writes the input file and forks; the child redirects its descriptors
 * and executes the tool. Wait drains the terminal if there is one, reaps the child and reads the
 * output files. The two share TerminalMaster and the same three files, so a run must be waited for
 * before the next one starts.
 */
#include "BaseToolHarness.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "ScratchFiles.h"
#include "storage/ClockTimeText.h"

namespace BaseToolTest {

namespace {

// The run's own files, outside the folder the command works in.
struct RunFiles {
  std::filesystem::path In, Out, Err;
};

[[noreturn]] void Child(const std::filesystem::path& folder, const RunFiles& files,
                        const std::vector<std::string>& arguments, const RunOptions& options,
                        int terminal) {
  // Setup failures leave with 125 and a failed exec with 126, through _exit, so the forked copy
  // never runs the test process's exit handlers or flushes its buffers.
  if (chdir(folder.c_str()) != 0) _exit(125);
  const int in = open(files.In.c_str(), O_RDONLY);
  const int out = open(files.Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(files.Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0) _exit(125);
  dup2(in, 0);
  dup2(out, 1);
  // With a terminal, the error file stays empty and Wait returns the screen's text instead.
  dup2(terminal >= 0 ? terminal : err, 2);
  alarm(options.Deadline);  // kept across exec
  if (options.FileLimit != 0) {
    // Soft and hard limits are both set, so an unprivileged tool cannot raise its own; the limit
    // also covers the redirected output files.
    const rlimit limit{options.FileLimit, options.FileLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
  }
  std::vector<char*> argv;
  std::string program = ORVELLAN_BASE_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  // argv points into these strings, so copies must stay unchanged until execv.
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (const std::string& entry : options.Environment) {
    // Split at the first equals sign: A=b=c sets A to b=c.
    const std::size_t equals = entry.find('=');
    setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
  execv(program.c_str(), argv.data());
  _exit(126);
}

}  // namespace

void ToolFolder::SetUp() {
  const std::filesystem::path root = ScratchFiles::MakeFolder("base");
  ASSERT_FALSE(root.empty());
  // The work folder sits one level below the root, leaving room beside it for the run's files;
  // TearDown therefore removes the parent.
  Folder = root / "work";
  std::filesystem::create_directory(Folder);
}

void ToolFolder::TearDown() { ScratchFiles::Remove(Folder.parent_path()); }

namespace {

RunFiles FilesOf(const std::filesystem::path& folder) {
  const std::filesystem::path own = folder.parent_path();
  return {own / "stdin", own / "stdout", own / "stderr"};
}

}  // namespace

RunResult ToolFolder::Run(const std::vector<std::string>& arguments, const RunOptions& options) {
  return Wait(Start(arguments, options));
}

pid_t ToolFolder::Start(const std::vector<std::string>& arguments, const RunOptions& options) {
  const RunFiles files = FilesOf(Folder);
  WriteFile(files.In, options.Input);
  int terminal = -1;
  TerminalMaster = -1;
  if (options.ErrorOnTerminal &&
      openpty(&TerminalMaster, &terminal, nullptr, nullptr, nullptr) != 0)
    return -1;
  const pid_t child = fork();
  if (child == 0) Child(Folder, files, arguments, options, terminal);
  // The parent's copy of the terminal must go, or the read loop in Wait would never see it closed.
  if (terminal >= 0) close(terminal);
  return child;
}

RunResult ToolFolder::Wait(pid_t child) {
  const RunFiles files = FilesOf(Folder);
  RunResult result;
  std::string screen;
  const int master = TerminalMaster;
  TerminalMaster = -1;
  if (master >= 0) {
    // Read while it runs, so a full terminal buffer never stalls it; the
    // read fails once the child has ended and the terminal is closed.
    char block[4096];
    for (ssize_t got; (got = read(master, block, sizeof block)) > 0;) screen.append(block, got);
    close(master);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return result;
  // A child ended by a signal, such as the deadline's alarm, reports -1.
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.Out = ReadFile(files.Out);
  result.Err = master >= 0 ? screen : ReadFile(files.Err);
  return result;
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();  // in blocks: large outputs are read in a moment
  return std::move(bytes).str();
}

Storage::PlaneRecord Plane(std::uint16_t number, std::string_view destination,
                        Storage::ClockTime time, Storage::ClockTime departure) {
  // The sums may pass a field's range, as 45 + 30 = 75 minutes, so they are normalized before use.
  Storage::ClockTime arrive = {static_cast<std::uint8_t>(time.Minutes + departure.Minutes),
                            static_cast<std::uint8_t>(time.Hours + departure.Hours)};
  Storage::NormalizeTime(arrive);
  return Planes::Plane({.Number = number,
                        .Destination = destination,
                        .Distance = 1850,
                        .Time = time,
                        .Departure = departure,
                        .Arrive = arrive,
                        .Price = 250,
                        .Seat = 120});
}

}  // namespace BaseToolTest
