#include "app/basetool/ToolOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace BaseTool {

void ReportError(std::string_view message) {
  std::string line(ToolName);
  line += ": ";
  line += message;
  line += '\n';
  std::fflush(stdout);  // keeps the report and the failures in order on a shared terminal
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string SystemError(std::string_view path, int error) {
  std::string text(path);
  text += ": ";
  text += std::strerror(error);
  return text;
}

std::string Plural(std::uint64_t count, std::string_view noun) {
  std::string text = std::to_string(count);
  text += ' ';
  text += noun;
  if (count != 1) text += 's';
  return text;
}

void WriteOut(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

bool FinishOutput() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  const int error = errno;
  ReportError(SystemError("standard output", error));
  return false;
}

}  // namespace BaseTool
