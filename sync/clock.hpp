#pragma once

// The wall clock as state files and conflict names record it.

#include <cstdint>

namespace vantu::sync {

// The current UTC time in whole Unix milliseconds, the sub-millisecond part dropped.
uint64_t now_ms();

}  // namespace vantu::sync
