/*
 * Tests fatal-error reporting. fatal_report formats a panic-style text naming the thread, the
 * source location and the message. thread_name gives "main" on the main thread, and "<unnamed>" on
 * other threads until set_thread_name is called. fatal writes that report and aborts the process
 * with SIGABRT.
 */
#include "shell/core/fatal.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vantu::shell {
namespace {

TEST(Fatal, ReportNamesThreadLocationAndMessage) {
  const auto where = std::source_location::current();
  EXPECT_EQ(fatal_report("main", "state missing", where),
            "thread 'main' panicked at " + std::string(where.file_name()) + ":" +
                std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                ":\nstate missing\n");
}

TEST(Fatal, ThreadNames) {
  EXPECT_EQ(thread_name(), "main");
  std::string unnamed;
  std::string named;
  // A freshly started thread has no name of its own, even though the main thread is named.
  std::thread([&] { unnamed = thread_name(); }).join();
  std::thread([&] {
    // A name longer than many platform thread-name limits comes back whole, so the name is held by
    // this code rather than cut short.
    set_thread_name("sync-worker-with-a-long-name");
    named = thread_name();
  }).join();
  EXPECT_EQ(unnamed, "<unnamed>");
  EXPECT_EQ(named, "sync-worker-with-a-long-name");
}

TEST(FatalDeathTest, WritesTheReportAndAborts) {
  // The threadsafe style re-runs the test binary for each death statement, which matters here
  // because the statements start threads; the statement then runs on the main thread, so the
  // report says 'main'.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(fatal("spawn_ticker called exactly once"),
               "^thread 'main' panicked at .*fatal_test\\.cpp:[0-9]+:[0-9]+:\n"
               "spawn_ticker called exactly once\n$");
  // The report names the thread that called fatal, not the main thread.
  EXPECT_DEATH(std::thread([] {
                 set_thread_name("context");
                 fatal("unable to create thread with 8MiB stack");
               }).join(),
               "thread 'context' panicked at .*\nunable to create thread with 8MiB stack");
  // The empty pattern accepts any output; only the abort signal is checked here.
  EXPECT_EXIT(fatal("x"), ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
}  // namespace vantu::shell
