/*
 * Keeps one shared text, without trailing line ends, until it is taken or replaced.
 */
#include "runtime/StopDetail.h"

namespace Runtime {

namespace {
std::string Detail;
}  // namespace

void SetStopDetail(std::string_view detail) {
  Detail.assign(detail);
  while (!Detail.empty() && (Detail.back() == '\n' || Detail.back() == '\r')) Detail.pop_back();
}

std::string TakeStopDetail() {
  std::string detail;
  // Leaves the store empty, so a second take returns "".
  detail.swap(Detail);
  return detail;
}

}  // namespace Runtime
