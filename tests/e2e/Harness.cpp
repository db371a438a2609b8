/*
 * Starts a program in a pseudo-terminal, feeds what it writes to a libvterm emulator, and checks
 * the emulated screen, the terminal mode and the exit status. Start forks the child and fills in
 * the Session that the other functions share. From then on output reaches the emulator through
 * Pump, which the waits call until their condition holds or the deadline passes. Keys and signals
 * go the other way, through the terminal's controlling side or to the process. A session starts
 * one program at most, and its status is collected only after its output has ended or the terminal
 * has been hung up.
 */
#include "Harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ScratchFiles.h"

namespace E2e {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Rounds up, so that 0.3 ms left becomes 1 and not 0: callers take 0 as "the deadline has passed",
// and poll would return at once. A deadline already behind gives 0 and never a negative number,
// which poll would take as "wait forever". The upper bound keeps the value within an int.
int MillisecondsUntil(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000000));
}

// write may take only a part of the bytes, so the loop drops what was taken and offers the rest.
// Failure is not reported to the caller.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // the program is gone; the waits report it
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Encodes one code point in one to four bytes, six bits in each continuation byte. For 0x2500 the
// third branch gives 0xe2 (top bits 2), 0x94 (middle bits 0x14) and 0x80 (low bits 0).
void AppendUtf8(std::string& text, std::uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xc0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xe0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    text += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    text += static_cast<char>(0xf0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    text += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// The kernel's mode for a fresh terminal: what a user's shell would leave.
termios FreshTerminalMode() {
  // A throwaway terminal is opened only to read its mode. If none can be had, the mode stays all
  // zero. The result is both what the child starts with and what TerminalModeRestored compares
  // against.
  termios mode{};
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &mode);
    close(slave);
    close(master);
  }
  return mode;
}

// Run just before the start, so that files a test has already put in the folder change hands too.
// lchown changes a symbolic link itself and leaves its target alone. With the error code, a folder
// that cannot be opened gives an empty walk instead of an exception.
void GiveFolderTo(const std::string& folder, uid_t user, gid_t group) {
  std::error_code error;
  lchown(folder.c_str(), user, group);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
    lchown(entry.path().c_str(), user, group);
}

// Asked of a child that has become the unprivileged user, so that every
// folder on the way counts as the kernel sees it.
bool UnprivilegedCan(const std::string& path, int mode) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The order matters: once the user is changed, the process may no longer change its groups.
    // Any step that fails counts as "cannot".
    const bool can = setgroups(0, nullptr) == 0 && setgid(UnprivilegedGroup) == 0 &&
                     setuid(UnprivilegedUser) == 0 && access(path.c_str(), mode) == 0;
    // _exit skips the exit handlers and stream buffers inherited from the test process, which
    // would otherwise run or be flushed twice.
    _exit(can ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return false;
  // A child killed by a signal counts as "cannot", just like one that exits with 1.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Where working folders go: TMPDIR, unless root runs the tests and the
// unprivileged user cannot pass it; /tmp is open to everyone.
const std::string& TemporaryBase() {
  // Worked out once per process, since the answer may cost a fork. An empty TMPDIR is treated like
  // one that is not set.
  static const std::string base = [] {
    const char* temporary = std::getenv("TMPDIR");
    if (!temporary || !*temporary) return std::string("/tmp");
    if (geteuid() == 0 && !UnprivilegedCan(temporary, X_OK)) return std::string("/tmp");
    return std::string(temporary);
  }();
  return base;
}

// One copy of a program per test process, removed when the process ends.
struct ProgramCopy {
  // The program the copy was made from, empty until there is one. Comparing it lets later starts
  // of the same program reuse the copy.
  std::string Source;
  std::string Folder;
  std::string Path;
  ~ProgramCopy() {
    ScratchFiles::Remove(Folder);
  }
};

// The program as the unprivileged user can start it: the built one when that
// user may run it where it lies (a checkout under /root is closed to it),
// otherwise a copy in a folder open to everyone.
std::string ProgramForUnprivileged(const std::string& program) {
  if (UnprivilegedCan(program, X_OK)) return program;
  // Being static, the copy outlives the single Start call and is removed by its destructor when
  // the process ends.
  static ProgramCopy copy;
  if (copy.Source == program) return copy.Path;
  const std::string folder = ScratchFiles::MakeFolder("bin", TemporaryBase());
  if (folder.empty()) return program;  // the start then reports exec failing
  copy.Source = program;
  copy.Folder = folder;
  copy.Path = folder + "/" + std::filesystem::path(program).filename().string();
  std::error_code error;
  std::filesystem::copy_file(program, copy.Path, error);
  // The modes are set explicitly, because another user must be able to enter the folder and run
  // the file whatever the umask or the source's own mode left.
  chmod(folder.c_str(), 0755);
  chmod(copy.Path.c_str(), 0755);
  return copy.Path;
}

// What the child needs, made before the fork so that the child only makes
// plain system calls.
struct ChildPlan {
  std::string StandardOutput;  // a path, or empty
  std::vector<std::string> Environment;
  std::vector<char*> Argv;
  // Points into the strings of Environment, as Argv points into the StartOptions given to
  // PlanChild. Both owners must stay alive and unchanged until exec.
  std::vector<char*> Envp;
};

// Builds the argument and environment arrays that execve takes, each closed by a null pointer.
ChildPlan PlanChild(const Session& session, const StartOptions& options) {
  ChildPlan plan;
  if (!options.StandardOutput.empty()) plan.StandardOutput = PathIn(session, options.StandardOutput);
  // The emulator understands xterm's sequences; a size from the environment
  // would contradict the terminal's own, and a base named there would take
  // the desk away from the test's folder.
  for (char** variable = environ; *variable; ++variable) {
    const std::string_view entry(*variable);
    if (!entry.starts_with("TERM=") && !entry.starts_with("LINES=") &&
        !entry.starts_with("COLUMNS=") && !entry.starts_with("ORVELLAN_BASE="))
      plan.Environment.emplace_back(entry);
  }
  plan.Environment.emplace_back("TERM=xterm");
  // Added after the filter, so a test can still set a variable that was dropped from the inherited
  // environment, such as ORVELLAN_BASE.
  for (const std::string& entry : options.Environment) plan.Environment.push_back(entry);
  // By convention the first argument is the program's own path. execve does not write through
  // these pointers, which is why the const can be cast away.
  plan.Argv.push_back(const_cast<char*>(options.Program.c_str()));
  for (const std::string& argument : options.Arguments)
    plan.Argv.push_back(const_cast<char*>(argument.c_str()));
  plan.Argv.push_back(nullptr);
  // Taken only when Environment is complete: a later push_back could move the strings and leave
  // these pointers dangling. Returning the plan is fine, as a moved vector keeps its elements
  // where they are.
  for (std::string& entry : plan.Environment) plan.Envp.push_back(entry.data());
  plan.Envp.push_back(nullptr);
  return plan;
}

// In the child: stays behind as the job's shell, and returns in the job, a
// process group of its own that the terminal's foreground is given to before
// it goes on. The shell ends as the job ends.
void BecomeJob() {
  // The pipe holds the job back until it is in the foreground. Without it the job could read the
  // terminal while still in a background group and be stopped by SIGTTIN.
  int ready[2];
  if (pipe(ready) != 0) _exit(127);
  const pid_t job = fork();
  if (job < 0) _exit(127);
  char byte = 0;
  if (job == 0) {
    // The job gives up its own write end, so that if the shell dies the read sees the end of the
    // pipe and does not wait forever.
    close(ready[1]);
    setpgid(0, 0);
    while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    return;
  }
  close(ready[0]);
  // Both processes set the group, as either may run first. The shell needs the group to exist
  // before it can name it as the foreground one on the next line.
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  while (write(ready[1], &byte, 1) < 0 && errno == EINTR) {
  }
  close(ready[1]);
  int status = 0;
  // Without WUNTRACED this returns only when the job has ended, so a stopped job keeps its shell
  // waiting and can be continued.
  while (waitpid(job, &status, 0) < 0) {
    if (errno != EINTR) _exit(127);
  }
  // The harness waits for this shell and not for the job, so the shell passes the job's end on: it
  // dies of the same signal, or exits with the same status.
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// The user pointer is the session that the constructor registered. Returning 1 tells libvterm that
// the bell has been handled.
int OnBell(void* user) {
  ++static_cast<Session*>(user)->Bells;
  return 1;
}

// In the child, between fork and exec; on any failure a line on the terminal
// and status 127.
[[noreturn]] void StartChild(const Session& session, const StartOptions& options,
                             const ChildPlan& plan, bool dropPrivileges) {
  // A runner started from a non-interactive shell hands SIGINT down ignored.
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  // Ignored signals stay ignored across exec, so they are reset here. The calls for SIGKILL and
  // SIGSTOP fail, which does no harm.
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &fallback, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  const char* failed = nullptr;
  // Comes before redirection, limits and the change of user, so that these apply to the job and
  // not to the shell that waits for it.
  if (options.AsJob) BecomeJob();
  if (!plan.StandardOutput.empty()) {
    const int fd = open(plan.StandardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) failed = "standard output";
    // If open returned descriptor 1 itself, dup2 changed nothing, and closing it would close
    // standard output.
    if (fd > STDOUT_FILENO) close(fd);
  }
  if (!failed && options.FileSizeLimit) {
    const rlimit limit{*options.FileSizeLimit, *options.FileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) failed = "file size limit";
  }
  // As in UnprivilegedCan, the groups go before the user. The change comes before chdir, so
  // entering the working folder is subject to the unprivileged user's rights.
  if (!failed && dropPrivileges) {
    if (setgroups(0, nullptr) != 0 || setgid(UnprivilegedGroup) != 0 ||
        setuid(UnprivilegedUser) != 0)
      failed = "unprivileged user";
  }
  if (!failed && chdir(session.Folder.c_str()) != 0) failed = "working folder";
  if (!failed) {
    // Returns only on failure, so reaching the next line means that the program was not started.
    execve(options.Program.c_str(), plan.Argv.data(), plan.Envp.data());
    failed = "exec";
  }
  // Saved before dprintf, which may change errno. The message goes to standard error, which is
  // still the terminal, and so shows up on the emulated screen.
  const int error = errno;
  dprintf(STDERR_FILENO, "harness: %s failed: %s\r\n", failed, strerror(error));
  _exit(127);
}

// Called after each piece of program output, because a program that asked for the cursor position
// may wait for the answer before it writes anything more. The loop empties replies longer than the
// buffer.
void ForwardTerminalReplies(Session& session) {
  // Answers the emulator owes the program (cursor reports and the like).
  char reply[256];
  size_t length = 0;
  while ((length = vterm_output_read(session.Terminal, reply, sizeof reply)) > 0)
    WriteAll(session.Master, std::string_view(reply, length));
}

// Collects the exit status once and stores it; with a status already stored, or no child, it
// returns at once. If the deadline passes first, the status stays Running.
void Reap(Session& session, SteadyClock::time_point deadline) {
  while (session.Child > 0 && session.Status.How == ExitStatus::Kind::Running) {
    int status = 0;
    // WNOHANG keeps the deadline in force: 0 means the child still runs, and the waiting is left
    // to poll below.
    const pid_t done = waitpid(session.Child, &status, WNOHANG);
    if (done == session.Child) {
      if (WIFEXITED(status))
        session.Status = Exited(WEXITSTATUS(status));
      else if (WIFSIGNALED(status))
        session.Status = KilledBy(WTERMSIG(status));
      return;
    }
    if (done < 0 && errno != EINTR) return;
    const int wait = MillisecondsUntil(deadline);
    if (wait == 0) return;
    if (session.ChildHandle >= 0) {
      // A pidfd becomes readable when its process ends, so poll wakes at that moment and the next
      // turn of the loop collects the status.
      pollfd ended{session.ChildHandle, POLLIN, 0};
      poll(&ended, 1, wait);
    } else {
      poll(nullptr, 0, std::min(wait, 10));  // no pidfd: check again shortly
    }
  }
}

// Takes in what the program wrote, waiting for it until the deadline. False
// when nothing can change any more before the deadline.
bool Pump(Session& session, SteadyClock::time_point deadline) {
  // After HangUp, or before Start, there is no terminal to read.
  if (session.Master < 0) return false;
  if (session.OutputEnded) {
    // The program may end a little after closing its terminal, so the rest of the time goes to
    // waiting for its status. The screen cannot change any more, hence false.
    Reap(session, deadline);
    return false;
  }
  pollfd ready{session.Master, POLLIN, 0};
  const int events = poll(&ready, 1, MillisecondsUntil(deadline));
  if (events == 0) return false;
  // A signal that interrupts poll is no reason to give up: true makes the caller check its
  // condition and call again.
  if (events < 0) return errno == EINTR;
  char buffer[4096];
  // At most one buffer per call, so that the waits test their condition between pieces and can
  // return while the program goes on writing.
  const ssize_t length = read(session.Master, buffer, sizeof buffer);
  if (length > 0) {
    vterm_input_write(session.Terminal, buffer, static_cast<size_t>(length));
    ForwardTerminalReplies(session);
    return true;
  }
  if (length < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // EIO (or end of file): every writer has closed the terminal, so the
  // screen is complete.
  session.OutputEnded = true;
  return true;
}

// A collected status comes first. "terminal closed" covers the time between the end of the output
// and the collecting of the status.
std::string ProgramState(const Session& session) {
  switch (session.Status.How) {
    case ExitStatus::Kind::Exited:
      return "exited with status " + std::to_string(session.Status.Value);
    case ExitStatus::Kind::Killed:
      return "killed by signal " + std::to_string(session.Status.Value);
    case ExitStatus::Kind::Running:
      break;
  }
  if (session.Child < 0) return "not started";
  return session.OutputEnded ? "terminal closed" : "running";
}

bool ScreenIs(const Session& session, const std::vector<std::string>& rows,
              CursorPosition cursor) {
  // The cursor is one lookup, so it is compared before the rows are rendered.
  if (Cursor(session) != cursor) return false;
  for (int row = 1; row <= session.Rows; ++row) {
    const std::size_t index = static_cast<std::size_t>(row - 1);
    // Rows past the end of the list are compared with an empty string, so leftover text below the
    // expected rows makes the screen differ.
    if (Row(session, row) != (index < rows.size() ? rows[index] : std::string())) return false;
  }
  return true;
}

// The rows and the cursor as one comparable string. ScreenText would not do for this, since it
// also holds the program's state, which can change while the screen does not.
std::string Snapshot(const Session& session) {
  std::string all;
  for (int row = 1; row <= session.Rows; ++row) all += Row(session, row) + '\n';
  const CursorPosition cursor = Cursor(session);
  return all + std::to_string(cursor.Column) + ',' + std::to_string(cursor.Row);
}

}  // namespace

bool IsRunTimeMessage(std::string_view line, int code) {
  // Room for three digits and the closing zero: code 3 becomes "003" and code 200 stays "200".
  char number[4];
  std::snprintf(number, sizeof number, "%03d", code);
  const std::string head = std::string("Runtime error ") + number + " at ";
  if (!line.starts_with(head)) return false;
  line.remove_prefix(head.size());
  // Then MMMM:PPPP. in upper-case hexadecimal digits.
  if (line.size() != 10 || line[4] != ':' || line[9] != '.') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8})
    if (!std::isdigit(static_cast<unsigned char>(line[i])) && (line[i] < 'A' || line[i] > 'F'))
      return false;
  return true;
}

ExitStatus Exited(int status) { return {ExitStatus::Kind::Exited, status}; }
ExitStatus KilledBy(int signal) { return {ExitStatus::Kind::Killed, signal}; }

// GoogleTest finds PrintTo by the argument's type and uses it when a comparison fails, instead of
// dumping the bytes of the struct.
void PrintTo(const ExitStatus& status, std::ostream* out) {
  switch (status.How) {
    case ExitStatus::Kind::Running: *out << "still running"; break;
    case ExitStatus::Kind::Exited: *out << "exit status " << status.Value; break;
    case ExitStatus::Kind::Killed: *out << "killed by signal " << status.Value; break;
  }
}

void PrintTo(const CursorPosition& cursor, std::ostream* out) {
  *out << "column " << cursor.Column << ", row " << cursor.Row;
}

Session::Session() {
  Folder = ScratchFiles::MakeFolder("e2e", TemporaryBase());
  if (Folder.empty())
    ADD_FAILURE() << "cannot make a working folder in " << TemporaryBase() << ": " << strerror(errno);

  Terminal = vterm_new(ScreenRows, ScreenColumns);
  vterm_set_utf8(Terminal, 1);
  Screen = vterm_obtain_screen(Terminal);
  vterm_screen_enable_altscreen(Screen, 1);
  // Static because libvterm keeps the pointer to this table and does not copy it. It also keeps
  // the session's address, one reason a Session cannot be copied.
  static VTermScreenCallbacks callbacks{};
  callbacks.bell = OnBell;
  vterm_screen_set_callbacks(Screen, &callbacks, this);
  // Without this reset libvterm 0.1.4 crashes on the first input.
  vterm_screen_reset(Screen, 1);
}

// The folder belongs to the other session, whose destructor removes it, so that session must
// outlive this one.
Session::Session(const std::string& sharedFolder) : Folder(sharedFolder), OwnsFolder(false) {
  Terminal = vterm_new(ScreenRows, ScreenColumns);
  vterm_set_utf8(Terminal, 1);
  Screen = vterm_obtain_screen(Terminal);
  vterm_screen_enable_altscreen(Screen, 1);
  vterm_screen_reset(Screen, 1);
}

Session::~Session() {
  // The status check matters: once a child has been collected, its process number may belong to
  // another process. Killing and waiting come before the folder is removed, so that the child no
  // longer writes there.
  if (Child > 0 && Status.How == ExitStatus::Kind::Running) {
    kill(Child, SIGKILL);
    int status = 0;
    while (waitpid(Child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (ChildHandle >= 0) close(ChildHandle);
  if (Master >= 0) close(Master);
  vterm_free(Terminal);
  if (OwnsFolder) ScratchFiles::Remove(Folder);
}

testing::AssertionResult Start(Session& session, const StartOptions& options) {
  if (session.Folder.empty()) return testing::AssertionFailure() << "no working folder";
  if (session.Child > 0) return testing::AssertionFailure() << "already started";
  // Only root can become another user. When the tests run as anyone else, the program simply runs
  // as that user.
  const bool dropPrivileges = options.Unprivileged && geteuid() == 0;
  // A copy, as the program's path may be replaced. It stays alive past the fork because the plan's
  // argument pointers lead into it.
  StartOptions run = options;
  if (dropPrivileges) {
    GiveFolderTo(session.Folder, UnprivilegedUser, UnprivilegedGroup);
    run.Program = ProgramForUnprivileged(options.Program);
  }

  const ChildPlan plan = PlanChild(session, run);
  session.InitialMode = FreshTerminalMode();
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.Rows);
  size.ws_col = ScreenColumns;
  session.Rows = options.Rows;
  // The emulator gets its size before the child exists, so even the first output is laid out in
  // the right window.
  vterm_set_size(session.Terminal, session.Rows, session.Columns);
  const pid_t child = forkpty(&session.Master, nullptr, &session.InitialMode, &size);
  if (child < 0) return testing::AssertionFailure() << "forkpty: " << strerror(errno);
  // Only the child gets here with 0, and StartChild never returns, so what follows runs in the
  // parent alone.
  if (child == 0) StartChild(session, run, plan, dropPrivileges);
  session.Child = child;
  // On a kernel without this call the handle is -1, and Reap falls back to checking every 10 ms.
  session.ChildHandle = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  return testing::AssertionSuccess();
}

bool TakeOutput(Session& session, milliseconds wait) {
  // A single pass: it returns as soon as one piece of output has arrived, so a caller waiting for
  // a condition calls it in a loop.
  return Pump(session, SteadyClock::now() + wait);
}

void Type(Session& session, std::string_view keys) {
  // After the end of the output nobody is left to read the keys, so they are dropped quietly.
  if (session.Master >= 0 && !session.OutputEnded) WriteAll(session.Master, keys);
}

void SendSignal(Session& session, int signal) {
  // A collected child is left alone, as its number may have been given to another process. With
  // AsJob the child is the waiting shell; SignalForeground reaches the program itself.
  if (session.Child > 0 && session.Status.How == ExitStatus::Kind::Running)
    kill(session.Child, signal);
}

void SignalForeground(Session& session, int signal) {
  if (session.Master < 0) return;
  const pid_t group = tcgetpgrp(session.Master);
  // A negative number addresses the whole process group. The check keeps out 0 and -1, which kill
  // would take as the caller's own group and as every process it may signal.
  if (group > 0) kill(-group, signal);
}

testing::AssertionResult WaitForStopped(Session& session, milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  std::string state;
  for (;;) {
    // Asked again on each turn, because the foreground group changes when a job starts. The
    // group's number is also the process number of its leader, whose state is read below.
    const pid_t group = session.Master >= 0 ? tcgetpgrp(session.Master) : -1;
    std::ifstream stat("/proc/" + std::to_string(group) + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (name) state ...
    const std::size_t close = line.rfind(')');
    state = close == std::string::npos ? "" : line.substr(close + 2, 1);
    if (state == "T") return testing::AssertionSuccess();
    if (SteadyClock::now() >= deadline) break;
    // The stop shows in no output: look again after a short wait for any.
    Pump(session, std::min(deadline, SteadyClock::now() + milliseconds(10)));
  }
  return testing::AssertionFailure() << "the program is not stopped (state \"" << state
                                     << "\") after " << timeout.count() << " ms; "
                                     << ScreenText(session);
}

void Resize(Session& session, int columns, int rows) {
  session.Columns = columns;
  session.Rows = rows;
  // The emulator must have the new size first: setting the terminal's size raises SIGWINCH, and
  // the program's redraw may follow at once.
  vterm_set_size(session.Terminal, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (session.Master >= 0) ioctl(session.Master, TIOCSWINSZ, &size);
}

void DrawOver(Session& session, std::string_view bytes) {
  vterm_input_write(session.Terminal, bytes.data(), bytes.size());
}

void SetTerminalMode(Session& session, const termios& mode) {
  // TCSANOW applies the mode at once, without waiting for pending output to drain.
  if (session.Master >= 0) tcsetattr(session.Master, TCSANOW, &mode);
}

std::string Row(const Session& session, int row) {
  std::string text;
  // A row outside the window reads as empty text, not as an error.
  if (row < 1 || row > session.Rows) return text;
  for (int column = 0; column < session.Columns; ++column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(session.Screen, VTermPos{row - 1, column}, &cell);
    // A cell nothing was written to holds 0 and counts as a blank. Otherwise it holds a character
    // and any combining marks, up to the first 0.
    if (cell.chars[0] == 0) {
      text += ' ';
    } else {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
        AppendUtf8(text, cell.chars[i]);
    }
    // A wide character covers two columns, and its second cell holds no text of its own, so it is
    // skipped.
    if (cell.width > 1) column += cell.width - 1;
  }
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

CursorPosition Cursor(const Session& session) {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(session.Terminal), &position);
  // libvterm counts from 0, so its top left corner (0, 0) becomes column 1, row 1.
  return {position.col + 1, position.row + 1};
}

// Each row is searched by itself, so text that wraps onto the next row is not found. Blanks at the
// end of a row are trimmed and cannot be matched either.
bool ScreenContains(const Session& session, std::string_view text) {
  for (int row = 1; row <= session.Rows; ++row)
    if (Row(session, row).find(text) != std::string::npos) return true;
  return false;
}

testing::AssertionResult RowsAre(const Session& session, int first,
                                 const std::vector<std::string>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = first + static_cast<int>(i);
    if (Row(session, row) != rows[i])
      return testing::AssertionFailure() << "row " << row << " is not \"" << rows[i] << "\"; "
                                         << ScreenText(session);
  }
  return testing::AssertionSuccess();
}

std::string ScreenText(const Session& session) {
  std::ostringstream out;
  const CursorPosition cursor = Cursor(session);
  out << "screen (cursor at column " << cursor.Column << ", row " << cursor.Row
      << "; program " << ProgramState(session) << "):\n";
  for (int row = 1; row <= session.Rows; ++row) {
    // The width holds for the next output only, so it is set again for each row to keep the bars
    // aligned.
    out.width(2);
    out << row << " |" << Row(session, row) << "\n";
  }
  return out.str();
}

testing::AssertionResult WaitForRow(Session& session, int row, std::string_view text,
                                    milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  // The row is checked before any waiting, so text already there succeeds at once. The loop ends
  // either because the text is there or because Pump gave up; the check after it tells which. The
  // other waits on the screen work the same way.
  while (Row(session, row) != text)
    if (!Pump(session, deadline)) break;
  if (Row(session, row) == text) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "row " << row << " is not \"" << text << "\" after "
                                     << timeout.count() << " ms; " << ScreenText(session);
}

testing::AssertionResult WaitForScreen(Session& session, const std::vector<std::string>& rows,
                                       CursorPosition cursor, milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  while (!ScreenIs(session, rows, cursor))
    if (!Pump(session, deadline)) break;
  if (ScreenIs(session, rows, cursor)) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << "the screen is not as expected after " << timeout.count() << " ms; expected";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    // Only the expected rows that differ are listed; the full screen follows at the end for
    // comparison.
    if (Row(session, row) != rows[i]) failure << "\n  row " << row << " \"" << rows[i] << "\"";
  }
  if (rows.size() < ScreenRows) failure << "\n  rows " << rows.size() + 1 << " to " << ScreenRows << " empty";
  failure << "\n  the cursor at column " << cursor.Column << ", row " << cursor.Row << "\n";
  return failure << ScreenText(session);
}

testing::AssertionResult WaitForRunTimeMessage(Session& session, int row, int code,
                                               milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  while (!IsRunTimeMessage(Row(session, row), code))
    if (!Pump(session, deadline)) break;
  if (IsRunTimeMessage(Row(session, row), code)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "row " << row << " is not the message of run-time error "
                                     << code << " after " << timeout.count() << " ms; "
                                     << ScreenText(session);
}

testing::AssertionResult WaitForText(Session& session, std::string_view text,
                                     milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  while (!ScreenContains(session, text))
    if (!Pump(session, deadline)) break;
  if (ScreenContains(session, text)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << text << "\" is not on the screen after "
                                     << timeout.count() << " ms; " << ScreenText(session);
}

testing::AssertionResult WaitForCursor(Session& session, CursorPosition cursor,
                                       milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  while (Cursor(session) != cursor)
    if (!Pump(session, deadline)) break;
  if (Cursor(session) == cursor) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the cursor is not at column " << cursor.Column
                                     << ", row " << cursor.Row << " after "
                                     << timeout.count() << " ms; " << ScreenText(session);
}

ExitStatus WaitForExit(Session& session, milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  // Both conditions are needed: the end of the output makes the screen complete, and the status
  // tells how the program ended. Pump collects the status only after the output has ended, so one
  // more call follows the last read.
  while (!session.OutputEnded || session.Status.How == ExitStatus::Kind::Running)
    if (!Pump(session, deadline)) break;
  return session.Status;
}

testing::AssertionResult ScreenStays(Session& session, milliseconds quiet) {
  const std::string before = Snapshot(session);
  const std::string screenBefore = ScreenText(session);
  const auto deadline = SteadyClock::now() + quiet;
  // Pump returns false when the quiet time is over, which is the success case. Output that changes
  // neither text nor cursor, such as a bell, is allowed.
  while (Pump(session, deadline)) {
    if (Snapshot(session) != before)
      return testing::AssertionFailure() << "the screen changed; before: " << screenBefore
                                         << "after: " << ScreenText(session);
  }
  // Pump also gives up when the terminal was closed, and then the unchanged screen proves nothing.
  if (session.OutputEnded)
    return testing::AssertionFailure() << "the program ended; " << ScreenText(session);
  return testing::AssertionSuccess();
}

// Watches the session's own child, not the foreground group, and leaves the session as it is: no
// output is taken in while it waits.
testing::AssertionResult WaitForStopped(const Session& session, milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  char state = '?';
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(session.Child) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the name, which is in parentheses and may hold any byte.
    const std::size_t close = line.rfind(')');
    state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
    if (state == 'T') return testing::AssertionSuccess();
    const int wait = MillisecondsUntil(deadline);
    if (wait == 0) break;
    poll(nullptr, 0, std::min(wait, 5));  // no event tells of a stop: look again shortly
  }
  return testing::AssertionFailure() << "the program is not stopped (state " << state << ")";
}

testing::AssertionResult TerminalModeRestored(const Session& session) {
  termios now{};
  // The controlling side reports the mode that both sides share, so the program's changes are seen
  // here. After HangUp there is no descriptor, and the call fails.
  if (tcgetattr(session.Master, &now) != 0)
    return testing::AssertionFailure() << "tcgetattr: " << strerror(errno);
  const termios& was = session.InitialMode;
  // Collects every difference, so one failure shows them all. With echo and line editing left off
  // on Linux it might read "c_lflag 0x8a3b is 0x8a31": bits 0x8 and 0x2 are missing.
  std::ostringstream differences;
  differences << std::hex;
  if (now.c_iflag != was.c_iflag)
    differences << " c_iflag 0x" << was.c_iflag << " is 0x" << now.c_iflag << ";";
  if (now.c_oflag != was.c_oflag)
    differences << " c_oflag 0x" << was.c_oflag << " is 0x" << now.c_oflag << ";";
  if (now.c_cflag != was.c_cflag)
    differences << " c_cflag 0x" << was.c_cflag << " is 0x" << now.c_cflag << ";";
  if (now.c_lflag != was.c_lflag)
    differences << " c_lflag 0x" << was.c_lflag << " is 0x" << now.c_lflag << ";";
  // The plus turns the byte into an int, which would otherwise be printed as a character. The
  // index is written in decimal, and the stream then goes back to hexadecimal.
  for (int i = 0; i < NCCS; ++i)
    if (now.c_cc[i] != was.c_cc[i])
      differences << " c_cc[" << std::dec << i << std::hex << "] 0x" << +was.c_cc[i]
                  << " is 0x" << +now.c_cc[i] << ";";
  if (differences.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "terminal mode not restored:" << differences.str();
}

testing::AssertionResult TerminalModeRaw(const Session& session) {
  termios now{};
  if (tcgetattr(session.Master, &now) != 0)
    return testing::AssertionFailure() << "tcgetattr: " << strerror(errno);
  // One of these three bits still set is enough to fail; other flags are not looked at. With ICRNL
  // set, the terminal would turn Enter's CR into a line feed.
  if ((now.c_lflag & (ICANON | ECHO)) != 0 || (now.c_iflag & ICRNL) != 0)
    return testing::AssertionFailure() << "the terminal is in cooked mode: c_lflag 0x" << std::hex
                                       << now.c_lflag << ", c_iflag 0x" << now.c_iflag;
  return testing::AssertionSuccess();
}

std::string PathIn(const Session& session, std::string_view name) {
  return session.Folder + "/" + std::string(name);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  // Binary mode and truncation: the file ends up holding these bytes and nothing of what it held
  // before.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // The test is marked as failed but goes on, so the caller gets an empty string, the same as
    // for an empty file.
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string LogEntry(std::string_view name, std::string_view passport, int number,
                     std::string_view destination, std::string_view departure,
                     std::string_view seat) {
  // The lines end in CR LF, as does the closing line of 36 dashes, so entries can be joined
  // directly. The number is written without padding: 7 gives "Plane number: 7".
  return "Name: " + std::string(name) + "\r\nPassport number: " + std::string(passport) +
         "\r\nPlane number: " + std::to_string(number) + "\r\nDestination: " +
         std::string(destination) + "\r\nDeparture: " + std::string(departure) + "\r\nSeat: " +
         std::string(seat) + "\r\n" + std::string(36, '-') + "\r\n";
}

ExitStatus HangUp(Session& session, milliseconds timeout) {
  // Closing the controlling side makes the kernel send SIGHUP to the terminal's session leader.
  if (session.Master >= 0) close(session.Master);
  // Resetting the descriptor keeps the destructor from closing it a second time, and makes Type,
  // Resize and Pump do without the terminal.
  session.Master = -1;
  session.OutputEnded = true;
  // Called directly, since Pump returns at once when there is no terminal and would not wait for
  // the program's end.
  Reap(session, SteadyClock::now() + timeout);
  return session.Status;
}

}  // namespace E2e
