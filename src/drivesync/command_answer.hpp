#pragma once

// Answers a page command with an operation's outcome: the value (null for none) or the error text.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "shell/core/invoke.hpp"

namespace vantu::app {

template <class T>
void answer(const shell::Responder& responder, std::expected<T, std::string> outcome) {
  if (!outcome) return responder.reject(std::move(outcome.error()));
  if constexpr (std::is_void_v<T>) {
    responder.resolve(nullptr);
  } else {
    responder.resolve(std::move(*outcome));
  }
}

}  // namespace vantu::app
