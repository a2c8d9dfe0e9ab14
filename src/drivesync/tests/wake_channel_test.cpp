/*
 * Tests the wake channel's queue. Each send adds one message that a single take removes, and a
 * wait returns when another thread sends. The receiver sees closed only after the sender is gone
 * and the queue is drained, and a send fails once the receiver is gone.
 */
#include "src/drivesync/wake_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vantu::app {
namespace {

using std::chrono::steady_clock;

TEST(WakeChannel, MessagesQueueUntilTakenOneByOne) {
  auto [sender, receiver] = wake_channel();
  EXPECT_EQ(receiver.try_take(), WakeOutcome::none);
  EXPECT_EQ(receiver.wait_until(steady_clock::now()), WakeOutcome::none);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(sender.send());
  // A past deadline still yields a queued message, because the predicate is checked before any
  // wait.
  EXPECT_EQ(receiver.wait_until(steady_clock::now()), WakeOutcome::message);
  EXPECT_EQ(receiver.try_take(), WakeOutcome::message);
  EXPECT_EQ(receiver.try_take(), WakeOutcome::message);
  EXPECT_EQ(receiver.try_take(), WakeOutcome::none);
}

TEST(WakeChannel, WaitReturnsWhenAnotherThreadSends) {
  auto [sender, receiver] = wake_channel();
  std::thread later([&sender] { ASSERT_TRUE(sender.send()); });
  EXPECT_EQ(receiver.wait(), WakeOutcome::message);
  later.join();
}

TEST(WakeChannel, ClosedOnceTheSenderIsGoneAndTheQueueIsEmpty) {
  auto [sender, receiver] = wake_channel();
  ASSERT_TRUE(sender.send());
  // The sender is moved into a lambda and destroyed when that thread ends, which closes the
  // sending end.
  std::thread([gone = std::move(sender)] {}).join();
  EXPECT_EQ(receiver.try_take(), WakeOutcome::message);
  EXPECT_EQ(receiver.try_take(), WakeOutcome::closed);
  EXPECT_EQ(receiver.wait(), WakeOutcome::closed);
  EXPECT_EQ(receiver.wait_until(steady_clock::now() + std::chrono::hours(1)), WakeOutcome::closed);
}

TEST(WakeChannel, SendingFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = wake_channel();
  { WakeReceiver gone = std::move(receiver); }
  EXPECT_EQ(sender.send(), std::unexpected(std::string("sending on a closed channel")));
}

}  // namespace
}  // namespace vantu::app
