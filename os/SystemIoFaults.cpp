#include "os/SystemIoFaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace SystemIo::Faults {

namespace {

constexpr std::size_t KindCount = static_cast<std::size_t>(Kind::Count);

constexpr std::array<std::string_view, KindCount> KindNames = {
    "any",      "open",      "read",      "write",   "pread",  "pwrite", "fstat",
    "fsync",    "ftruncate", "rename",    "unlink",  "close",  "lock",   "stat",
    "lstat",    "flock",     "fcntl",     "fchmod",  "terminal", "tcgetattr",
    "tcsetattr", "tcflush",  "ioctl",     "poll"};

struct ErrorName {
  std::string_view Name;
  int Value;
};

constexpr ErrorName ErrorNames[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT},         {"EINTR", EINTR},
    {"EFBIG", EFBIG},   {"EACCES", EACCES}, {"EROFS", EROFS},           {"ENOENT", ENOENT},
    {"short", ShortTransfer}, {"zero", ZeroTransfer}, {"full", FillsUp},
    {"kill", KilledBefore}, {"powercut", PowerCut}};

struct SeamState {
  bool Loaded = false;
  Plan Active;
  std::array<std::uint64_t, KindCount> Counts{};
  std::uint64_t FiredCount = 0;
  bool FullNext = false;  // the next file call fails with ENOSPC
  char CountPath[4096] = {};
};

SeamState Seam;

// For "powercut": each file changed since its last flush, as it was at that
// flush (its bytes, whole: the files the sweeps use are small), kept on a
// descriptor of its own so a close does not lose it.
struct Unflushed {
  int Handle = -1;
  std::string Bytes;
};
std::vector<Unflushed> Changed;

bool SameFile(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Every change not flushed goes, then the process, with plain system calls.
[[noreturn]] void CutThePower() {
  for (const Unflushed& file : Changed) {
    if (::ftruncate(file.Handle, static_cast<off_t>(file.Bytes.size())) != 0) continue;
    if (::pwrite(file.Handle, file.Bytes.data(), file.Bytes.size(), 0) < 0) continue;
  }
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);
}

std::size_t Index(Kind kind) { return static_cast<std::size_t>(kind); }

void AppendNumber(std::string& text, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

// At exit, with plain system calls: the seam must not count its own report.
void WriteCounts() {
  if (Seam.CountPath[0] == '\0') return;
  std::string text;
  for (std::size_t i = 0; i < KindCount; ++i) {
    text += KindNames[i];
    text += ' ';
    AppendNumber(text, Seam.Counts[i]);
    text += '\n';
  }
  text += "fired ";
  AppendNumber(text, Seam.FiredCount);
  text += '\n';
  const int handle = ::open(Seam.CountPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (handle < 0) return;
  if (::write(handle, text.data(), text.size()) < 0) {
    // A test that finds no count fails on that.
  }
  ::close(handle);
}

void Load() {
  if (Seam.Loaded) return;
  Seam.Loaded = true;
  if (const char* text = std::getenv("ORVELLAN_FAULT"); text != nullptr) {
    Plan plan;
    if (ParsePlan(text, plan)) Seam.Active = plan;
  }
  if (const char* path = std::getenv("ORVELLAN_FAULT_COUNT"); path != nullptr) {
    const std::string_view name(path);
    if (!name.empty() && name.size() < sizeof Seam.CountPath) {
      name.copy(Seam.CountPath, name.size());
      std::atexit(WriteCounts);
    }
  }
}

bool ParseNumber(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

bool ParseError(std::string_view text, int& error) {
  for (const ErrorName& entry : ErrorNames) {
    if (entry.Name == text) {
      error = entry.Value;
      return true;
    }
  }
  std::uint64_t number = 0;
  if (!ParseNumber(text, number) || number == 0 || number > 4095) return false;
  error = static_cast<int>(number);
  return true;
}

}  // namespace

std::string_view KindName(Kind kind) { return KindNames[Index(kind)]; }

bool ParsePlan(std::string_view text, Plan& plan) {
  Plan parsed;
  bool haveNth = false;
  bool haveError = false;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = item.substr(0, equals);
    const std::string_view value = item.substr(equals + 1);
    if (key == "kind") {
      bool known = false;
      for (std::size_t i = 0; i < KindCount; ++i) {
        if (KindNames[i] == value) {
          parsed.Target = static_cast<Kind>(i);
          known = true;
        }
      }
      if (!known) return false;
    } else if (key == "nth") {
      if (!ParseNumber(value, parsed.Nth) || parsed.Nth == 0) return false;
      haveNth = true;
    } else if (key == "errno") {
      if (!ParseError(value, parsed.Error)) return false;
      haveError = true;
    } else {
      return false;
    }
  }
  if (!haveNth || !haveError) return false;
  plan = parsed;
  return true;
}

std::string PlanText(const Plan& plan) {
  std::string text = "kind=";
  text += KindName(plan.Target);
  text += ",nth=";
  AppendNumber(text, plan.Nth);
  text += ",errno=";
  for (const ErrorName& entry : ErrorNames) {
    if (entry.Value == plan.Error) {
      text += entry.Name;
      return text;
    }
  }
  AppendNumber(text, static_cast<std::uint64_t>(plan.Error));
  return text;
}

void Arm(const Plan& plan) {
  Load();
  Seam.Active = plan;
  Seam.Counts = {};
  Seam.FiredCount = 0;
  Seam.FullNext = false;
}

void Disarm() { Arm(Plan{}); }

std::uint64_t Calls(Kind kind) { return Seam.Counts[Index(kind)]; }

std::uint64_t Fired() { return Seam.FiredCount; }

int Hit(Kind kind, std::size_t* length) {
  Load();
  const std::uint64_t ofKind = ++Seam.Counts[Index(kind)];
  const bool file = !IsTerminalKind(kind);
  const std::uint64_t ofAny = file ? ++Seam.Counts[Index(Kind::Any)] : 0;
  const std::uint64_t ofTerminal = file                    ? 0
                                   : kind == Kind::Terminal ? ofKind
                                                            : ++Seam.Counts[Index(Kind::Terminal)];
  const Plan& plan = Seam.Active;
  if (file && Seam.FullNext) {
    Seam.FullNext = false;
    return ENOSPC;
  }
  if (plan.Nth == 0) return 0;
  const bool chosen = plan.Target == Kind::Any        ? file && ofAny == plan.Nth
                      : plan.Target == Kind::Terminal ? !file && ofTerminal == plan.Nth
                                                      : plan.Target == kind && ofKind == plan.Nth;
  if (!chosen) return 0;
  ++Seam.FiredCount;
  if (plan.Error == ShortTransfer || plan.Error == FillsUp) {
    if (length != nullptr && *length >= 2) *length /= 2;
    Seam.FullNext = plan.Error == FillsUp;
    return 0;
  }
  if (plan.Error == ZeroTransfer) return length != nullptr ? ZeroTransfer : 0;
  // As a power switch or the kernel's OOM killer would: no handler runs, and
  // the call is never made.
  if (plan.Error == KilledBefore) ::kill(::getpid(), SIGKILL);
  if (plan.Error == PowerCut) CutThePower();
  return plan.Error;
}

void Changing(int handle) {
  Load();
  if (Seam.Active.Error != PowerCut) return;
  for (const Unflushed& file : Changed)
    if (SameFile(file.Handle, handle)) return;
  Unflushed file;
  file.Handle = ::dup(handle);
  if (file.Handle < 0) return;
  struct stat status {};
  if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(file.Handle);
    return;
  }
  file.Bytes.resize(static_cast<std::size_t>(status.st_size));
  const ssize_t got = ::pread(handle, file.Bytes.data(), file.Bytes.size(), 0);
  file.Bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  Changed.push_back(std::move(file));
}

void Flushed(int handle) {
  for (auto it = Changed.begin(); it != Changed.end(); ++it) {
    if (!SameFile(it->Handle, handle)) continue;
    ::close(it->Handle);
    Changed.erase(it);
    return;
  }
}


}  // namespace SystemIo::Faults
