#pragma once

// The program's own small state: the unread count last given and whether Quit was chosen.

#include <atomic>
#include <cstdint>

namespace vantu::app {

struct AppState {
  std::atomic<std::uint32_t> unread{0};
  std::atomic<bool> quitting{false};
};

}  // namespace vantu::app
