#pragma once

// The sync worker's wake channel: an unbounded first-in-first-out queue of empty messages with
// one sending and one receiving end. The receiver is told that the channel is closed once the
// sender is gone; a send fails once the receiver is gone.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace vantu::app {

struct WakeChannelState;

enum class WakeOutcome { message, none, closed };

class WakeSender {
 public:
  explicit WakeSender(std::shared_ptr<WakeChannelState> state);
  WakeSender(WakeSender&&) noexcept = default;
  WakeSender& operator=(WakeSender&&) noexcept;
  ~WakeSender();

  // Fails with "sending on a closed channel" when the receiving end is gone.
  std::expected<void, std::string> send() const;

 private:
  void close();
  std::shared_ptr<WakeChannelState> state_;
};

class WakeReceiver {
 public:
  explicit WakeReceiver(std::shared_ptr<WakeChannelState> state);
  WakeReceiver(WakeReceiver&&) noexcept = default;
  WakeReceiver& operator=(WakeReceiver&&) noexcept;
  ~WakeReceiver();

  // Takes one message, waiting for it; queued messages are still taken after the sender has gone.
  WakeOutcome wait() const;
  // As wait, but gives `none` once the deadline has passed.
  WakeOutcome wait_until(std::chrono::steady_clock::time_point deadline) const;
  // Takes one message if one is queued; `none` when the queue is empty.
  WakeOutcome try_take() const;

 private:
  void close();
  std::shared_ptr<WakeChannelState> state_;
};

std::pair<WakeSender, WakeReceiver> wake_channel();

}  // namespace vantu::app
