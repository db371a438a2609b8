#include "Processes.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace TestServer {

namespace {

constexpr uid_t ServerUser = 65534;  // nobody
constexpr gid_t ServerGroup = 65534;

std::vector<char*> Argv(std::vector<std::string>& all) {
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return argv;
}

// In the child: standard input from /dev/null, output where asked, nothing
// else of the test program open (a service outliving the call must not
// hold a test's pipe open), the server's user if asked. Does not return.
[[noreturn]] void Exec(std::vector<std::string> arguments, int out, int err, bool asServerUser,
                       long openFiles) {
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in >= 0) dup2(in, STDIN_FILENO);
  if (out >= 0) dup2(out, STDOUT_FILENO);
  if (err >= 0) dup2(err, STDERR_FILENO);
  close_range(3, ~0U, 0);
  setsid();
  if (openFiles > 0) {
    rlimit limit{static_cast<rlim_t>(openFiles), static_cast<rlim_t>(openFiles)};
    (void)setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (asServerUser && AsServerUser() &&
      (setgroups(0, nullptr) != 0 || setgid(ServerGroup) != 0 || setuid(ServerUser) != 0))
    _exit(126);
  std::vector<char*> argv = Argv(arguments);
  execvp(argv[0], argv.data());
  _exit(127);
}

int Wait(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int OpenLog(const std::string& logFile) {
  return open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

}  // namespace

bool AsServerUser() { return geteuid() == 0; }

std::string ServerUserInScript() {
  if (!AsServerUser()) return {};
  return "setpriv --reuid=" + std::to_string(ServerUser) + " --regid=" +
         std::to_string(ServerGroup) + " --clear-groups ";
}

bool GiveToServerUser(const std::string& path) {
  return !AsServerUser() || chown(path.c_str(), ServerUser, ServerGroup) == 0;
}

int RunProgram(const std::vector<std::string>& arguments, const std::string& logFile,
               bool asServerUser) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int log = OpenLog(logFile);
    Exec(arguments, log, log, asServerUser, 0);
  }
  return Wait(child);
}

std::string ProgramOutput(const std::vector<std::string>& arguments, const std::string& logFile,
                          int* status) {
  int ends[2];
  *status = -1;
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return {};
  }
  if (child == 0) Exec(arguments, ends[1], OpenLog(logFile), false, 0);
  close(ends[1]);
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  *status = Wait(child);
  return output;
}

pid_t StartProgram(const std::vector<std::string>& arguments, const std::string& logFile,
                   long openFiles) {
  const pid_t child = fork();
  if (child == 0) {
    const int log = OpenLog(logFile);
    Exec(arguments, log, log, true, openFiles);
  }
  return child;
}

namespace {

int WatchdogPipe = -1;

}  // namespace

// A process of its own that outlives a test program killed before its end
// (a timeout, a crash): when the program's end of the pipe closes, it runs
// every script written to the pipe, one a line.
void RunAtExit(const std::string& script) {
  if (WatchdogPipe < 0) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t watchdog = fork();
    if (watchdog < 0) {
      close(ends[0]);
      close(ends[1]);
      return;
    }
    if (watchdog == 0) {
      close(ends[1]);
      std::string scripts;
      char buffer[512];
      for (;;) {
        const ssize_t got = read(ends[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        scripts.append(buffer, static_cast<std::size_t>(got));
      }
      for (std::size_t start = 0, end; (end = scripts.find('\n', start)) != std::string::npos;
           start = end + 1)
        RunProgram({"/bin/bash", "-c", scripts.substr(start, end - start)}, "/dev/null");
      _exit(0);
    }
    close(ends[0]);
    WatchdogPipe = ends[1];
  }
  const std::string line = script + "\n";
  if (write(WatchdogPipe, line.data(), line.size()) < 0) {
    // Without the watchdog only a killed test program leaves a service behind.
  }
}

std::string FileTail(const std::string& path, std::size_t bytes) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

}  // namespace TestServer
