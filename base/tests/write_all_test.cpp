#include "base/write_all.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "base/unique_fd.hpp"

namespace vantu::base {
namespace {

void ignore_signal(int) {}

// A handler without SA_RESTART: a write it interrupts returns early, with EINTR or a short count.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &previous_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

 private:
  struct sigaction previous_ {};
};

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

// Reads `fd` to its end, sending the writer thread a signal after every read, so that its
// writes are cut short and interrupted over and over.
std::string read_while_interrupting(int fd, pthread_t writer, const std::atomic<bool>& done) {
  std::string got;
  char buffer[4096];
  for (;;) {
    if (!done) ::pthread_kill(writer, SIGUSR1);
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

TEST(WriteAll, EveryByteArrivesInOrderThroughInterruptedAndShortWrites) {
  const InterruptingSignal signal;
  const std::string bytes = pattern(4 << 20);
  for (bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "send_all on a socket" : "write_all on a pipe");
    int ends[2];
    ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                     : ::pipe2(ends, O_CLOEXEC),
              0);
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);
    std::atomic<bool> done{false};
    std::expected<void, int> written;
    std::thread thread([&] {
      written = socket ? send_all(writer.get(), bytes) : write_all(writer.get(), bytes);
      done = true;
      writer.reset();
    });
    const std::string got = read_while_interrupting(reader.get(), thread.native_handle(), done);
    thread.join();
    EXPECT_TRUE(written.has_value()) << (written ? 0 : written.error());
    EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes";
  }
}

TEST(WriteAll, AFailedWriteGivesItsErrno) {
  const UniqueFd read_only(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(read_only);
  EXPECT_EQ(write_all(read_only.get(), "x"), std::unexpected(EBADF));
  EXPECT_TRUE(write_all(read_only.get(), ""));  // nothing to write touches nothing

  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd kept(ends[0]);
  UniqueFd(ends[1]).reset();
  // The peer is gone: EPIPE comes back and no SIGPIPE ends the test.
  EXPECT_EQ(send_all(kept.get(), "x"), std::unexpected(EPIPE));
  EXPECT_EQ(send_all(read_only.get(), "x"), std::unexpected(ENOTSOCK));
}

}  // namespace
}  // namespace vantu::base
