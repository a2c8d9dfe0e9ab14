#pragma once

// How the sync library reports errors: as values holding one English text.

#include <expected>
#include <string>
#include <string_view>

namespace vantu::sync {

// Errors of the sync library are values that display as one English text.
template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

// The error of work that was asked to stop.
inline constexpr std::string_view kPassCancelled = "cancelled";

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

}  // namespace vantu::sync
