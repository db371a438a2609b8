/*
 * Sends the command's text to its two streams, clearing any progress line first so they do not mix
 * on a terminal. Standard output is buffered, so a failed write may only show when FinishOutput
 * flushes it.
 */
#include "app/basetool/ToolOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/basetool/Progress.h"
#include "text/VisibleText.h"

namespace BaseTool {

void ReportError(std::string_view message) {
  std::string line(ToolName);
  line += ": ";
  line += Text::VisibleLines(message);
  line += '\n';
  std::fflush(stdout);  // keeps the report and the failures in order on a shared terminal
  ClearProgressLine(false);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string SystemError(std::string_view path, int error) {
  std::string text(path);
  text += ": ";
  text += std::strerror(error);
  return text;
}

void WriteOut(std::string_view text) {
  ClearProgressLine(true);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void WriteReport(std::string_view lines) {
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    // The text is split first so that line ends are written as they are, outside the escaping; a
    // last line without one is still written.
    WriteOut(Text::VisibleText(lines.substr(0, end)));
    if (end == std::string_view::npos) break;
    WriteOut("\n");
    lines.remove_prefix(end + 1);
  }
}

bool FinishOutput() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  const int error = errno;
  ReportError(SystemError("standard output", error));
  return false;
}

}  // namespace BaseTool
