// SPDX-License-Identifier: MIT
#pragma once
// The fuzz targets' check: a broken invariant ends the run at once, so the
// fuzzer keeps the input that broke it.

#include <cstdlib>

namespace fuzzing {

inline void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace fuzzing
