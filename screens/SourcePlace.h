#pragma once
// The file and line of a call, taken where the call is written. The compiler
// built-ins serve both GCC and clang; std::source_location is missing from
// the standard library clang builds against here.
#include <cstdint>

namespace Screens {

struct SourcePlace {
  const char* File = "";
  std::uint32_t Line = 0;
};

// As a default argument, the built-ins give the caller's place.
constexpr SourcePlace Here(const char* file = __builtin_FILE(),
                           std::uint32_t line = __builtin_LINE()) {
  return {file, line};
}

}  // namespace Screens
