#pragma once
// A program under strace: traced once to find the system calls with which it
// changes files, then killed with SIGKILL as it makes one of them (strace
// stops it at the call's entry, so the call itself never happens).
#include <cstdint>
#include <string>
#include <vector>

namespace KillSweep {

struct ChangingCall {
  std::string Kind;       // the system call's name
  std::uint64_t Nth = 0;  // among the process's calls of this kind, from 1, as strace's when= counts
  std::string Line;       // as strace printed it, for messages
};

// strace's own arguments and then the command's: every call that can change
// a file traced into the trace file, file descriptors shown with their paths;
// with a call given, the process is killed at it.
std::vector<std::string> StraceArguments(const std::string& traceFile,
                                         const std::vector<std::string>& environment,
                                         const std::vector<std::string>& command,
                                         const ChangingCall* killAt = nullptr);

// The traced process's calls that change something under the folder: on a
// descriptor of a file or folder there, on a name in it (names without a
// folder are in the working folder, which lies in it), or an open that
// creates or truncates. Calls on the terminal, pipes and /proc are left out.
std::vector<ChangingCall> ChangingCallsUnder(const std::string& trace, const std::string& folder);

// The trace ends with the process killed by SIGKILL.
bool KilledBySigkill(const std::string& trace);

}  // namespace KillSweep
