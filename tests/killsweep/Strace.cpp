/*
 * Builds strace's arguments for a command and reads the resulting trace back into the calls that
 * change a folder. The three name lists serve both ends: they form the trace filter, and they
 * decide how a traced call is judged. A first run with no call to kill at yields numbered calls;
 * one of these, handed back, makes a later run inject SIGKILL at the same place. The numbering
 * must therefore agree with the way strace counts.
 */
#include "Strace.h"

#include <map>
#include <sstream>
#include <string_view>

namespace KillSweep {

namespace {

// Calls whose first argument is a descriptor of what they change.
const std::vector<std::string> DescriptorCalls = {
    "write", "writev", "pwrite64", "pwritev", "pwritev2", "ftruncate", "fsync",
    "fdatasync", "fallocate", "fchmod", "fchown", "sync_file_range", "copy_file_range"};
// Calls that name what they change.
const std::vector<std::string> NameCalls = {
    "rename", "renameat", "renameat2", "unlink", "unlinkat", "link", "linkat",
    "symlink", "symlinkat", "mkdir", "mkdirat", "rmdir", "truncate", "chmod",
    "fchmodat", "creat"};
// Opens change a file only with these flags.
const std::vector<std::string> OpenCalls = {"open", "openat"};

bool IsOneOf(const std::string& name, const std::vector<std::string>& names) {
  for (const std::string& candidate : names)
    if (candidate == name) return true;
  return false;
}

// The folder comes without a trailing slash, and the character after it must be a slash: for
// "/tmp/x", the path "/tmp/x/a" is under it but "/tmp/xy" is not.
bool Under(std::string_view path, std::string_view folder) {
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() &&
                            path[folder.size()] == '/');
}

// "3</tmp/x/vorla.dat>" at the start of the arguments: the path.
std::string_view DescriptorPath(std::string_view arguments) {
  const std::size_t open = arguments.find('<');
  const std::size_t comma = arguments.find(',');
  // A '<' after the first comma belongs to a later argument, so the first one carries no path.
  if (open == std::string_view::npos || (comma != std::string_view::npos && comma < open))
    return {};
  const std::size_t close = arguments.find('>', open);
  if (close == std::string_view::npos) return {};
  return arguments.substr(open + 1, close - open - 1);
}

// The quoted names among the arguments (strace prints paths in full).
std::vector<std::string_view> QuotedNames(std::string_view arguments) {
  std::vector<std::string_view> names;
  std::size_t at = 0;
  while ((at = arguments.find('"', at)) != std::string_view::npos) {
    // A backslash takes the next character with it, so an escaped quote does not end the name.
    // That step can land past the end of the text, hence the >= below, which drops a name without
    // its closing quote.
    std::size_t end = at + 1;
    while (end < arguments.size() && arguments[end] != '"') end += arguments[end] == '\\' ? 2 : 1;
    if (end >= arguments.size()) break;
    names.push_back(arguments.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return names;
}

bool NamesSomethingUnder(std::string_view arguments, std::string_view folder) {
  // One matching name is enough: a rename with a single end in the folder changes it too.
  for (std::string_view name : QuotedNames(arguments))
    if (!name.starts_with('/') || Under(name, folder)) return true;
  return false;
}

bool Changes(const std::string& kind, std::string_view arguments, std::string_view folder) {
  if (IsOneOf(kind, DescriptorCalls)) return Under(DescriptorPath(arguments), folder);
  if (IsOneOf(kind, NameCalls)) return NamesSomethingUnder(arguments, folder);
  if (IsOneOf(kind, OpenCalls)) {
    // An open without these flags changes nothing yet; writes through its descriptor are judged as
    // calls of their own.
    const bool changing = arguments.find("O_CREAT") != std::string_view::npos ||
                          arguments.find("O_TRUNC") != std::string_view::npos;
    return changing && NamesSomethingUnder(arguments, folder);
  }
  return false;
}

// Arguments is a view into the line given to ParseLine, so that line must outlive it.
struct TraceLine {
  std::string Pid;
  std::string Kind;
  std::string_view Arguments;
};

// "1234 name(arguments) = result"; false for strace's own notes.
bool ParseLine(std::string_view line, TraceLine& parsed) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  parsed.Pid = std::string(line.substr(0, space));
  // strace pads short process ids with spaces.
  std::string_view rest = line.substr(space + 1);
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  const std::size_t paren = rest.find('(');
  if (paren == std::string_view::npos || paren == 0) return false;
  // An error text brings a parenthesis too: "<... unlink resumed>) = -1 ENOENT (No such file or
  // directory)" is refused here for its '<', so a call printed in two halves is counted once, at
  // its start.
  for (char c : rest.substr(0, paren))
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  parsed.Kind = std::string(rest.substr(0, paren));
  parsed.Arguments = rest.substr(paren + 1);
  return true;
}

}  // namespace

// The parser depends on two of these options: -f together with -o puts the process id before each
// line, and -y prints descriptors with their paths.
std::vector<std::string> StraceArguments(const std::string& traceFile,
                                         const std::vector<std::string>& environment,
                                         const std::vector<std::string>& command,
                                         const ChangingCall* killAt) {
  std::string traced;
  for (const auto* list : {&DescriptorCalls, &NameCalls, &OpenCalls})
    for (const std::string& name : *list) traced += (traced.empty() ? "" : ",") + name;
  // Not --seccomp-bpf: a signal injected at a seccomp stop is not delivered.
  std::vector<std::string> arguments = {"-f", "-qq", "-y", "-o", traceFile,
                                        "-e", "trace=" + traced};
  // A call of kind "write" with Nth 3 becomes "inject=write:signal=SIGKILL:when=3".
  if (killAt)
    arguments.insert(arguments.end(),
                     {"-e", "inject=" + killAt->Kind + ":signal=SIGKILL:when=" +
                                std::to_string(killAt->Nth)});
  for (const std::string& entry : environment) arguments.insert(arguments.end(), {"-E", entry});
  // Ends strace's options, so that the command's own are not taken for them.
  arguments.push_back("--");
  arguments.insert(arguments.end(), command.begin(), command.end());
  return arguments;
}

std::vector<ChangingCall> ChangingCallsUnder(const std::string& trace, const std::string& folder) {
  std::vector<ChangingCall> calls;
  std::map<std::string, std::uint64_t> seen;  // calls of each kind so far
  std::string firstPid;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    TraceLine parsed;
    if (!ParseLine(line, parsed)) continue;
    // when= counts the calls of one process; the command makes no others.
    if (firstPid.empty()) firstPid = parsed.Pid;
    if (parsed.Pid != firstPid) continue;
    // Counted before the folder is looked at, because strace counts the calls elsewhere too: after
    // one write to the terminal, the first write to a file in the folder is number 2.
    const std::uint64_t nth = ++seen[parsed.Kind];
    if (Changes(parsed.Kind, parsed.Arguments, folder)) calls.push_back({parsed.Kind, nth, line});
  }
  return calls;
}

bool KilledBySigkill(const std::string& trace) {
  // This note is not a call and ParseLine refuses it, so it is looked for in the raw text.
  return trace.find("+++ killed by SIGKILL") != std::string::npos;
}

}  // namespace KillSweep
