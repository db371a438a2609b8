#include "screens/RunTimeStop.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "console/Console.h"
#include "os/SystemIo.h"
#include "screens/IoResult.h"
#include "screens/StopCodes.h"
#include "text/VisibleText.h"

namespace Screens {

namespace {

struct ModuleNumber {
  std::string_view File;
  std::uint16_t Module;
};

// The high byte names the group the file was first written in (01 the
// programs, 02 the operations and the base, 03 the dialogue helpers, 04 the
// run-time conventions), the low byte the file within it; the numbers are
// printed in stop messages, so they do not change when a file moves.
// A number whose file went (0205, the old search) is not given again.
constexpr std::array<ModuleNumber, 18> ModuleNumbers{{
    {"app/desk/Main.cpp", 0x0101},
    {"screens/MainMenu.cpp", 0x0102},
    {"screens/ViewBase.cpp", 0x0201},
    {"screens/AddRecords.cpp", 0x0202},
    {"screens/ShowDetails.cpp", 0x0203},
    {"screens/BookTicket.cpp", 0x0204},
    {"storage/BaseFile.cpp", 0x0206},
    {"storage/PlaneRecord.cpp", 0x0207},
    {"screens/PlaneNumberPrompt.cpp", 0x0208},
    {"screens/KeyChoice.cpp", 0x0301},
    {"screens/EnterTime.cpp", 0x0302},
    {"screens/TextHelpers.cpp", 0x0303},
    {"storage/ClockTimeText.cpp", 0x0304},
    {"screens/KeyboardEntry.cpp", 0x0401},
    {"screens/TextOutput.cpp", 0x0402},
    {"screens/RunTimeStop.cpp", 0x0403},
    {"storage/TextFile.cpp", 0x0404},
    {"text/CountedString.cpp", 0x0405},
}};

// A break ends the desk with this status, whatever brought it.
constexpr std::uint16_t BreakStatus = 255;

// Unlisted files get numbers from 0x8000 up, apart from the table's.
constexpr std::uint16_t UnlistedModules = 0x8000;

bool EndsWithFile(std::string_view path, std::string_view file) {
  if (path.size() < file.size() || path.substr(path.size() - file.size()) != file) return false;
  return path.size() == file.size() || path[path.size() - file.size() - 1] == '/';
}

// The last two parts of the path, so the number does not depend on where
// the tree was checked out.
std::string_view ShortName(std::string_view path) {
  const std::size_t last = path.rfind('/');
  if (last == std::string_view::npos || last == 0) return path;
  const std::size_t before = path.rfind('/', last - 1);
  return before == std::string_view::npos ? path : path.substr(before + 1);
}

std::uint16_t HashedModule(std::string_view name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<std::uint16_t>(UnlistedModules | ((hash ^ (hash >> 16)) & 0x7FFF));
}

// Nowhere is left to report a failure of this write to.
void WriteToStandardOutput(std::string_view text) {
  (void)Os::SystemIo::WriteAll(STDOUT_FILENO, text, Os::SystemIo::Channel::Terminal);
}

// Why the stop came, when the failing operation knew more than its code.
// Shown as text only: a file's name or a server's message could otherwise
// drive the terminal.
void WriteDetail(std::string detail) {
  if (detail.empty()) return;
  detail = "orvellan: " + Text::VisibleLines(detail) + "\n";
  (void)Os::SystemIo::WriteAll(STDERR_FILENO, detail, Os::SystemIo::Channel::Terminal);
}

}  // namespace

StopLocation LocationOf(SourcePlace where) {
  const std::string_view path = where.File;
  const auto place = static_cast<std::uint16_t>(where.Line);
  for (const ModuleNumber& entry : ModuleNumbers) {
    if (EndsWithFile(path, entry.File)) return {entry.Module, place};
  }
  return {HashedModule(ShortName(path)), place};
}

std::string StopMessage(std::uint16_t code, StopLocation where) {
  char message[48];
  const int length = std::snprintf(message, sizeof message, "Runtime error %03u at %04X:%04X.\r\n",
                                   static_cast<unsigned>(code), static_cast<unsigned>(where.Module),
                                   static_cast<unsigned>(where.Place));
  return std::string(message, static_cast<std::size_t>(length));
}

void CheckIo(SourcePlace where) {
  if (Console::EndStatement()) EndAsBreak();
  if (!ResultPending()) return;
  // An operation the break cut short ends as the break does.
  if (Console::BreakPending()) EndAsBreak();
  RunTimeStop(IoResult(), LocationOf(where));
}

void StopOnFailure(const Storage::Status& status, SourcePlace where) {
  if (Console::EndStatement()) EndAsBreak();
  if (!Storage::Failed(status)) return;
  // An operation the break cut short ends as the break does, and so does a
  // wait that a signal ended.
  if (Console::BreakPending() || status.Why == Storage::Cause::Interrupted) EndAsBreak();
  RunTimeStop(StopCodeOf(status), LocationOf(where), status.Detail);
}

void RunTimeStop(std::uint16_t code, StopLocation where, std::string detail) {
  // The console goes first, so the message follows all of its output and
  // the terminal is back in its own mode.
  Console::Close();
  WriteToStandardOutput(StopMessage(code, where));
  WriteDetail(std::move(detail));
  std::exit(code & 0xFF);
}

void EndAsBreak() {
  Console::TakeBreak();
  EndProgram(BreakStatus);
}

void EndProgram(std::uint16_t exitCode) {
  Console::Close();
  std::exit(exitCode & 0xFF);
}

}  // namespace Screens
