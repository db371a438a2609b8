#include "screens/StopDetail.h"

namespace Runtime {

namespace {
std::string Detail;
}  // namespace

// A server's message may run over lines; one line reads better after the stop.
void SetStopDetail(std::string_view detail) {
  Detail.clear();
  bool lineEnd = false;
  for (const char c : detail) {
    if (c == '\n') {
      lineEnd = true;
      continue;
    }
    if (lineEnd && (c == ' ' || c == '\t')) continue;
    if (lineEnd) Detail += ' ';
    lineEnd = false;
    Detail += c;
  }
  while (!Detail.empty() && (Detail.back() == '\n' || Detail.back() == '\r')) Detail.pop_back();
}

std::string TakeStopDetail() {
  std::string detail;
  detail.swap(Detail);
  return detail;
}

}  // namespace Runtime
