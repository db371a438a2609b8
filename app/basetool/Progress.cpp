#include "app/basetool/Progress.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/basetool/ToolOutput.h"

namespace BaseTool {

namespace {

// Quick runs show nothing; slower ones a line that changes a few times a second.
constexpr std::int64_t FirstDrawAfter = 300'000'000;
constexpr std::int64_t RedrawEvery = 250'000'000;
// The test build draws from the first clock read on when asked
// (ORVELLAN_PROGRESS_AT_ONCE), so a test sees the line however fast the run.
std::int64_t FirstDraw() {
#ifdef ORVELLAN_TEST_HOOKS
  if (std::getenv("ORVELLAN_PROGRESS_AT_ONCE") != nullptr) return 0;
#endif
  return FirstDrawAfter;
}
// The clock is read once per this many steps: a step is one row.
constexpr std::uint32_t StepsPerClockRead = 1024;
constexpr std::string_view EraseLine = "\r\x1b[K";

// The terminal holds at most one progress line, whichever run drew it.
bool LineShown = false;
bool OutputIsTerminal = false;

void Erase() {
  std::fwrite(EraseLine.data(), 1, EraseLine.size(), stderr);
  std::fflush(stderr);
  LineShown = false;
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    if (at > 0 && (digits.size() - at) % 3 == 0) grouped += ',';
    grouped += digits[at];
  }
  return grouped;
}

std::string Seconds(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
}

void Draw(Progress& progress, std::uint64_t done, std::uint64_t rows, std::int64_t now) {
  if (OutputIsTerminal) std::fflush(stdout);
  const double elapsed = static_cast<double>(now - progress.Start) / 1e9;
  std::string line(EraseLine);
  line += ToolName;
  line += ": ";
  line += Grouped(rows);
  line += ' ';
  line += progress.Noun;
  if (elapsed > 0) {
    line += ", ";
    line += Grouped(static_cast<std::uint64_t>(static_cast<double>(rows) / elapsed));
    line += " a second";
  }
  if (progress.Total != 0 && done > 0 && done <= progress.Total) {
    const double left =
        elapsed * static_cast<double>(progress.Total - done) / static_cast<double>(done);
    line += ", ";
    line += Seconds(static_cast<std::uint64_t>(left + 0.5));
    line += " left";
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  LineShown = true;
  progress.LastDraw = now;
}

}  // namespace

void StartProgress(Progress& progress, std::uint64_t total, std::string_view noun) {
  progress = Progress{};
  progress.Shown = isatty(STDERR_FILENO) == 1;
  OutputIsTerminal = isatty(STDOUT_FILENO) == 1;
  progress.Total = total;
  progress.Noun = noun;
  progress.Start = Now();
  progress.LastDraw = progress.Start - RedrawEvery + FirstDraw();
  progress.Countdown = StepsPerClockRead;
}

void StepProgress(Progress& progress, std::uint64_t done, std::uint64_t rows) {
  if (!progress.Shown || --progress.Countdown != 0) return;
  progress.Countdown = StepsPerClockRead;
  const std::int64_t now = Now();
  if (now - progress.LastDraw >= RedrawEvery) Draw(progress, done, rows, now);
}

void EndProgress(Progress& progress) {
  if (LineShown) Erase();
  progress.Shown = false;
}

void ClearProgressLine(bool forStandardOutput) {
  if (LineShown && (!forStandardOutput || OutputIsTerminal)) {
    std::fflush(stdout);
    Erase();
  }
}

}  // namespace BaseTool
