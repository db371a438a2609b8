#pragma once
// A time of day or a duration: minutes, then hours, each a byte; no range
// is enforced, and all arithmetic on the fields is modulo 256.
#include <cstdint>

namespace Storage {

struct ClockTime {
  std::uint8_t Minutes = 0;
  std::uint8_t Hours = 0;
};

}  // namespace Storage
