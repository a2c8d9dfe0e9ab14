/*
 * Both ends share one WakeChannelState through a shared_ptr. A mutex guards a message count and
 * two flags, and a condition variable wakes a waiting receiver. Messages carry nothing, so the
 * queue is just a counter. Closing the sender sets its flag and notifies, so a waiting receiver
 * returns closed once the count is drained. Closing the receiver only sets its flag, which makes
 * later sends fail. A moved-from end holds a null state, and its close does nothing.
 */
#include "src/drivesync/wake_channel.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace vantu::app {

struct WakeChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  // Messages sent but not yet taken.
  std::size_t queued = 0;
  bool sender_gone = false;
  bool receiver_gone = false;
};

namespace {

// With the lock held: takes a queued message, reports a closed channel, or nothing yet.
std::optional<WakeOutcome> take(WakeChannelState& state) {
  if (state.queued > 0) {
    --state.queued;
    return WakeOutcome::message;
  }
  // Queued messages are taken before closed is reported, so the messages sent before the sender
  // went are not lost.
  if (state.sender_gone) return WakeOutcome::closed;
  return std::nullopt;
}

}  // namespace

WakeSender::WakeSender(std::shared_ptr<WakeChannelState> state) : state_(std::move(state)) {}

WakeSender& WakeSender::operator=(WakeSender&& other) noexcept {
  if (this != &other) {
    // The old channel's peer must learn that this end has left before this end takes the other
    // channel.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

WakeSender::~WakeSender() {
  close();
}

void WakeSender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
  }
  // Notifying after the lock is released lets the woken receiver take the mutex at once.
  state_->changed.notify_all();
  state_.reset();
}

std::expected<void, std::string> WakeSender::send() const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return std::unexpected(std::string("sending on a closed channel"));
    ++state_->queued;
  }
  state_->changed.notify_all();
  return {};
}

WakeReceiver::WakeReceiver(std::shared_ptr<WakeChannelState> state) : state_(std::move(state)) {}

WakeReceiver& WakeReceiver::operator=(WakeReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

WakeReceiver::~WakeReceiver() {
  close();
}

void WakeReceiver::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }
  state_.reset();
}

WakeOutcome WakeReceiver::wait() const {
  std::unique_lock lock(state_->mutex);
  std::optional<WakeOutcome> outcome;
  // The predicate stores what take found, and a spurious wakeup simply checks again.
  state_->changed.wait(lock, [&] { return (outcome = take(*state_)).has_value(); });
  return *outcome;
}

WakeOutcome WakeReceiver::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(state_->mutex);
  std::optional<WakeOutcome> outcome;
  // A false result means the deadline passed with no message and no close.
  if (!state_->changed.wait_until(lock, deadline,
                                  [&] { return (outcome = take(*state_)).has_value(); }))
    return WakeOutcome::none;
  return *outcome;
}

WakeOutcome WakeReceiver::try_take() const {
  std::lock_guard lock(state_->mutex);
  return take(*state_).value_or(WakeOutcome::none);
}

std::pair<WakeSender, WakeReceiver> wake_channel() {
  auto state = std::make_shared<WakeChannelState>();
  return {WakeSender(state), WakeReceiver(state)};
}

}  // namespace vantu::app
