#pragma once
// The fuzz targets' check: a broken invariant aborts, and libFuzzer keeps the
// input that broke it.
#include <cstdio>
#include <cstdlib>

namespace Fuzz {

inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace Fuzz
