#include "shell/core/invoke.hpp"

#include <fmt/format.h>

#include <atomic>
#include <utility>

#include "shell/core/fatal.hpp"

namespace vantu::shell {

struct Responder::State {
  std::string command;
  Sink sink;
  std::atomic<bool> answered = false;

  State(std::string name, Sink on_answer) : command(std::move(name)), sink(std::move(on_answer)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    if (answered.load()) return;
    sink(InvokeResponse{false, Json(fmt::format("Command {} ended without an answer", command))});
  }

  void answer(InvokeResponse response, const std::source_location& where) {
    if (answered.exchange(true)) fatal(fmt::format("command {} answered twice", command), where);
    sink(std::move(response));
  }
};

Responder::Responder(std::string command, Sink sink)
    : state_(std::make_shared<State>(std::move(command), std::move(sink))) {}

void Responder::resolve(Json value, std::source_location where) const {
  state_->answer(InvokeResponse{true, std::move(value)}, where);
}

void Responder::reject(std::string message, std::source_location where) const {
  state_->answer(InvokeResponse{false, Json(std::move(message))}, where);
}

bool Responder::answered() const {
  return state_->answered.load();
}

const std::string& Responder::command() const {
  return state_->command;
}

}  // namespace vantu::shell
