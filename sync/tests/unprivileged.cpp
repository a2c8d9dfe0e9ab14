#include "sync/tests/unprivileged.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

namespace vantu::sync::testing {
namespace {

namespace fs = std::filesystem;

struct User {
  uid_t uid = 65534;
  gid_t gid = 65534;
};

User unprivileged_user() {
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) return User{};
  return User{entry->pw_uid, entry->pw_gid};
}

// Owner of `path`, without following a link.
bool hand_over(const fs::path& path, User user, std::string& error) {
  if (::lchown(path.c_str(), user.uid, user.gid) == 0) return true;
  error = "cannot hand " + path.string() + " over: " + std::strerror(errno);
  return false;
}

bool hand_over_tree(const fs::path& folder, User user, std::string& error) {
  if (!hand_over(folder, user, error)) return false;
  std::error_code walk_error;
  for (auto it = fs::recursive_directory_iterator(folder, walk_error);
       !walk_error && it != fs::recursive_directory_iterator(); it.increment(walk_error)) {
    if (!hand_over(it->path(), user, error)) return false;
  }
  if (walk_error) error = "cannot walk " + folder.string() + ": " + walk_error.message();
  return !walk_error;
}

bool write_all(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// In the child: switches user, runs `body` and sends its failed assertions up `fd` as JSON.
[[noreturn]] void run_child(int fd, User user, const std::function<void()>& body) {
  nlohmann::json failures = nlohmann::json::array();
  if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
    failures.push_back({{"file", __FILE__},
                        {"line", __LINE__},
                        {"fatal", true},
                        {"message", std::string("cannot switch user: ") + std::strerror(errno)}});
  } else {
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
      try {
        body();
      } catch (const std::exception& error) {
        ADD_FAILURE() << "exception in the unprivileged child: " << error.what();
      }
    }
    for (int i = 0; i < results.size(); ++i) {
      const ::testing::TestPartResult& result = results.GetTestPartResult(i);
      if (!result.failed()) continue;
      failures.push_back({{"file", result.file_name() ? result.file_name() : ""},
                          {"line", result.line_number()},
                          {"fatal", result.fatally_failed()},
                          {"message", result.message()}});
    }
  }
  const bool sent = write_all(fd, failures.dump());
  ::_exit(sent ? 0 : 1);
}

}  // namespace

void run_unprivileged(const fs::path& folder, const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  const User user = unprivileged_user();
  std::string error;
  if (!hand_over_tree(folder, user, error)) {
    FAIL() << error;
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0) << std::strerror(errno);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    ::close(pipe_fds[0]);
    run_child(pipe_fds[1], user, body);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    FAIL() << "the unprivileged child ended with status " << status;
  }
  const nlohmann::json failures = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(failures.is_array()) << "unreadable report of the unprivileged child: " << text;
  for (const nlohmann::json& failure : failures) {
    const std::string file = failure.value("file", "");
    GTEST_MESSAGE_AT_(
        file.c_str(), failure.value("line", 0),
        ("as " + std::to_string(user.uid) + ": " + failure.value("message", "")).c_str(),
        failure.value("fatal", false) ? ::testing::TestPartResult::kFatalFailure
                                      : ::testing::TestPartResult::kNonFatalFailure);
  }
}

}  // namespace vantu::sync::testing
