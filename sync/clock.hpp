#pragma once

#include <cstdint>

namespace vantu::sync {

// The current UTC time in whole Unix milliseconds, the sub-millisecond part dropped.
uint64_t now_ms();

}  // namespace vantu::sync
