/*
 * Cuts a log into entries of seven CRLF-ended lines, keeping any leftover tail as a last entry;
 * the entries are views into the log and live no longer than its bytes.
 */
#include "storage/server/ServerBase.h"

namespace Storage::Server {

std::vector<std::string_view> SplitLogEntries(std::string_view log) {
  constexpr int LinesPerEntry = 7;
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  std::size_t at = 0;
  int lines = 0;
  while ((at = log.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    if (++lines == LinesPerEntry) {
      entries.push_back(log.substr(start, at - start));
      start = at;
      lines = 0;
    }
  }
  if (start < log.size()) entries.push_back(log.substr(start));
  return entries;
}

}  // namespace Storage::Server
