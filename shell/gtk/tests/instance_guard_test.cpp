#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/instance_guard_gtk.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::shell {
namespace {

namespace fs = std::filesystem;
using vantu::testing::TempFolder;

// Each test its own id, so that no registration of an earlier test is in the way.
std::string fresh_id() {
  static int counter = 0;
  return fmt::format("app.vantu.guardtest{}x{}", ::getpid(), ++counter);
}

// How a launch finds the others: the session bus, or no bus and the socket in `runtime` (or in
// /tmp when unset).
struct Session {
  bool bus = true;
  std::optional<fs::path> runtime;
};

// Runs the default main context, as the backend's loop does, until done() holds.
void run_loop_until(const std::function<bool()>& done) {
  bool expired = false;
  const guint timer = g_timeout_add_seconds(
      120,
      +[](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired)
    g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  ASSERT_FALSE(expired) << "the launch did not arrive";
}

// One run of instance_guard_probe.
class Probe {
 public:
  Probe(const std::string& id, const Session& session, std::vector<std::string> args,
        const fs::path& cwd)
      : argv_{INSTANCE_GUARD_PROBE} {
    argv_.insert(argv_.end(), args.begin(), args.end());
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
    g_subprocess_launcher_set_cwd(launcher, cwd.c_str());
    g_subprocess_launcher_setenv(launcher, "INSTANCE_GUARD_PROBE_ID", id.c_str(), TRUE);
    if (!session.bus) {
      g_subprocess_launcher_unsetenv(launcher, "DBUS_SESSION_BUS_ADDRESS");
      // Without a display GLib cannot start a bus of its own either.
      g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
      if (session.runtime)
        g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", session.runtime->c_str(), TRUE);
      else
        g_subprocess_launcher_unsetenv(launcher, "XDG_RUNTIME_DIR");
    }
    std::vector<const char*> argv;
    for (const auto& arg : argv_)
      argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (process_ == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    output_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  }

  ~Probe() {
    if (process_ == nullptr) return;
    end_input();
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(output_);
    g_object_unref(process_);
  }

  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // Its full argument list, the program path first.
  const std::vector<std::string>& argv() const { return argv_; }

  // The next line it printed; empty at the end of its output.
  std::string line() {
    if (output_ == nullptr) return {};
    gsize length = 0;
    char* text = g_data_input_stream_read_line(output_, &length, nullptr, nullptr);
    if (text == nullptr) return {};
    std::string line(text, length);
    g_free(text);
    return line;
  }

  // A first instance ends when its input does.
  void end_input() {
    if (process_ != nullptr && !input_closed_)
      g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
    input_closed_ = true;
  }

  // Waits for the end; -1 unless it exited by itself.
  int exit_status() {
    if (process_ == nullptr || !g_subprocess_wait(process_, nullptr, nullptr)) return -1;
    return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
  }

  // The same, running this process's main loop meanwhile.
  int exit_status_while_serving() {
    bool ended = false;
    g_subprocess_wait_async(
        process_, nullptr,
        +[](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &ended);
    run_loop_until([&] { return ended; });
    return exit_status();
  }

  void crash() { g_subprocess_force_exit(process_); }

 private:
  std::vector<std::string> argv_;
  GSubprocess* process_ = nullptr;
  GDataInputStream* output_ = nullptr;
  bool input_closed_ = false;
};

// What a first probe printed for a later launch.
nlohmann::json handed_over(const std::vector<std::string>& args, const fs::path& cwd) {
  return nlohmann::json{{"args", args}, {"cwd", cwd.string()}};
}

nlohmann::json parse_line(const std::string& line) {
  return nlohmann::json::parse(line, nullptr, false);
}

// Arguments that an option parser on the way would eat or act on.
const std::vector<std::string> awkward_args = {
    "vantu://open/chat", "--", "--gapplication-service", "", "a b", "--minimized"};

TEST(InstanceGuard, TheFirstGetsTheSecondLaunchOnItsLoopAndTheSecondEndsWithZero) {
  const std::string id = fresh_id();
  const TempFolder temp("guard-launch folder ü");
  const fs::path& folder = temp.path();
  struct Received {
    std::vector<std::string> args;
    fs::path cwd;
    std::thread::id thread;
  };
  std::vector<Received> received;
  auto guard = make_gtk_instance_guard();
  auto first = guard->claim(id, {"vantu"}, "/", [&](std::vector<std::string> args, fs::path cwd) {
    received.push_back({std::move(args), std::move(cwd), std::this_thread::get_id()});
  });
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(*first);

  Probe second(id, Session{}, awkward_args, folder);
  EXPECT_EQ(second.exit_status_while_serving(), 0);
  EXPECT_EQ(second.line(), "second");
  run_loop_until([&] { return !received.empty(); });
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, second.argv());
  EXPECT_EQ(received[0].cwd, fs::canonical(folder));
  EXPECT_EQ(received[0].thread, std::this_thread::get_id());
  EXPECT_EQ(guard->claim(id, {"vantu"}, "/", nullptr).error(),
            "the instance has been claimed already");
}

// A socket bound and listening at `path` that never takes a connection: a first instance that
// hangs.
int deaf_listener(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(InstanceGuard, ALaterLaunchGivesUpOnAFirstThatDoesNotAnswer) {
  const std::string id = fresh_id();
  const fs::path cwd = fs::canonical(fs::temp_directory_path());
  // On the bus: this process is the first, and its loop does not run while the launches wait.
  std::vector<std::string> received;
  auto guard = make_gtk_instance_guard();
  auto first = guard->claim(id, {"vantu"}, "/", [&](std::vector<std::string> args, fs::path) {
    received.push_back(args.back());
  });
  ASSERT_TRUE(first.has_value()) << first.error();
  // Without a bus: a socket that nobody answers.
  const TempFolder runtime("guard-deaf");
  const Session no_bus{false, runtime.path()};
  const int deaf = deaf_listener(*no_bus.runtime / (id + ".sock"));
  ASSERT_GE(deaf, 0);

  Probe on_bus(id, Session{}, {"waits"}, cwd);
  Probe on_socket(id, no_bus, {"waits"}, cwd);
  for (Probe* probe : {&on_bus, &on_socket}) {
    EXPECT_EQ(probe->line(),
              "error: the running instance did not take the command line within 10 seconds");
    EXPECT_EQ(probe->exit_status(), 2);
  }
  ::close(deaf);

  // The first still takes a launch that it answers.
  Probe next(id, Session{}, {"answered"}, cwd);
  EXPECT_EQ(next.exit_status_while_serving(), 0);
  EXPECT_EQ(next.line(), "second");
  run_loop_until([&] { return !received.empty() && received.back() == "answered"; });
}

class InstanceGuardSessions : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) session_ = Session{false, runtime_.emplace("guard-runtime").path()};
  }
  std::optional<TempFolder> runtime_;
  Session session_;
};

TEST_P(InstanceGuardSessions, LaunchesAtOnceMakeExactlyOneFirstWhichGetsAllOthers) {
  const std::string id = fresh_id();
  const fs::path cwd = fs::canonical(fs::temp_directory_path());
  constexpr int launches = 6;
  std::vector<std::unique_ptr<Probe>> probes;
  for (int i = 0; i < launches; ++i)
    probes.push_back(std::make_unique<Probe>(
        id, session_, std::vector<std::string>{fmt::format("launch-{}", i)}, cwd));

  Probe* primary = nullptr;
  std::set<std::string> expected;
  for (auto& probe : probes) {
    const std::string said = probe->line();
    if (said == "primary") {
      EXPECT_EQ(primary, nullptr) << "two first instances";
      primary = probe.get();
    } else {
      EXPECT_EQ(said, "second");
      EXPECT_EQ(probe->exit_status(), 0);
      expected.insert(handed_over(probe->argv(), cwd).dump());
    }
  }
  ASSERT_NE(primary, nullptr);
  std::set<std::string> arrived;
  for (int i = 1; i < launches; ++i)
    arrived.insert(parse_line(primary->line()).dump());
  EXPECT_EQ(arrived, expected);
  primary->end_input();
  EXPECT_EQ(primary->line(), "");
  EXPECT_EQ(primary->exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(InstanceGuard, InstanceGuardSessions, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "SessionBus" : "NoBus"; });

class InstanceGuardSocket : public ::testing::Test {
 protected:
  void SetUp() override { session_ = Session{false, runtime_.path()}; }

  fs::path socket_path() const { return *session_.runtime / (id_ + ".sock"); }

  // A connection to the socket, or -1.
  int connect_to_socket() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // A second launch that must hand over to `first`.
  void expect_hand_over(Probe& first, std::vector<std::string> args) {
    const fs::path cwd = fs::canonical(*session_.runtime);
    Probe second(id_, session_, std::move(args), cwd);
    EXPECT_EQ(second.line(), "second");
    EXPECT_EQ(second.exit_status(), 0);
    EXPECT_EQ(parse_line(first.line()), handed_over(second.argv(), cwd));
  }

  const std::string id_ = fresh_id();
  const TempFolder runtime_{"guard-socket"};
  Session session_;
};

TEST_F(InstanceGuardSocket, AStaleSocketIsTakenOverAndACrashDoesNotLockTheUserOut) {
  // Left by an instance that ended without removing it: bound, never listening again.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(stale);

  {
    Probe first(id_, session_, {}, "/");
    ASSERT_EQ(first.line(), "primary");
    struct stat status {};
    ASSERT_EQ(::stat(socket_path().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    expect_hand_over(first, awkward_args);
    first.crash();
    EXPECT_EQ(first.exit_status(), -1);
  }
  ASSERT_TRUE(fs::exists(socket_path()));
  Probe next(id_, session_, {}, "/");
  ASSERT_EQ(next.line(), "primary");
  expect_hand_over(next, {"vantu://open/chat"});
}

TEST_F(InstanceGuardSocket, BrokenMessagesAreDroppedAndTheFirstKeepsServing) {
  Probe first(id_, session_, {}, "/");
  ASSERT_EQ(first.line(), "primary");
  auto number = [](std::uint32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<char>((value >> shift) & 0xff));
    return out;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"a length beyond any command line", number(0xffffffffu)},
      {"a body too short for the counts", number(4) + number(0)},
      {"more arguments counted than sent", number(8) + number(5) + number(0)},
      {"bytes after the working directory", number(12) + number(0) + number(1) + "/" + "xyz"},
      {"the connection ends inside the body", number(100) + number(1) + "abc"},
      {"nothing at all", ""},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    const int fd = connect_to_socket();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, one.bytes.data(), one.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(one.bytes.size()));
    ::shutdown(fd, SHUT_WR);
    char answer = 0;
    // Closed (or reset, with bytes left unread) without the acknowledgement.
    EXPECT_LE(::recv(fd, &answer, 1, 0), 0);
    ::close(fd);
  }
  // Nothing of the broken ones reached the program; the next real launch is the next line.
  expect_hand_over(first, {"--minimized"});
}

TEST_F(InstanceGuardSocket, ConnectionsThatHoldBackTheirMessageAreDroppedAndTheFirstKeepsServing) {
  Probe first(id_, session_, {}, "/");
  ASSERT_EQ(first.line(), "primary");
  auto number = [](std::uint32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<char>((value >> shift) & 0xff));
    return out;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"a 16 MiB length and nothing else", number(16u << 20)},
      {"a length within bounds and part of the body", number(100) + number(1) + "abc"},
      {"a connection that sends nothing", ""},
  };
  // All at once: a held connection must not keep the others waiting either.
  std::vector<int> connections;
  for (const Case& one : cases) {
    const int fd = connect_to_socket();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, one.bytes.data(), one.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(one.bytes.size()));
    connections.push_back(fd);
  }
  for (std::size_t i = 0; i < connections.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    // A generous bound: without the first's deadline this wait runs out instead.
    const timeval limit{30, 0};
    ASSERT_EQ(::setsockopt(connections[i], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    char answer = 0;
    const ssize_t got = ::recv(connections[i], &answer, 1, 0);
    const int error = errno;
    EXPECT_TRUE(got == 0 || (got < 0 && error == ECONNRESET))
        << "not dropped: " << got << " " << std::strerror(error);
    ::close(connections[i]);
  }
  expect_hand_over(first, {"vantu://open/chat"});
}

TEST_F(InstanceGuardSocket, TheSocketFolderMustBeOneOnlyTheUserCanChange) {
  const fs::path own_tmp = fmt::format("/tmp/{}-{}", id_, ::geteuid());
  const fs::path elsewhere = *session_.runtime / "elsewhere";
  struct Case {
    const char* what;
    std::optional<fs::path> runtime;
    std::function<void()> prepare;
    std::optional<fs::path> socket_folder;  // none: refused
  };
  const Case cases[] = {
      {"a private runtime folder", session_.runtime, [] {}, session_.runtime},
      {"a runtime folder anyone may write", session_.runtime,
       [&] { fs::permissions(*session_.runtime, fs::perms::all, fs::perm_options::replace); },
       std::nullopt},
      {"no runtime folder: one of its own in /tmp", std::nullopt, [] {}, own_tmp},
      {"no runtime folder, and the one in /tmp is open to all", std::nullopt,
       [&] {
         fs::create_directory(own_tmp);
         fs::permissions(own_tmp, fs::perms::all, fs::perm_options::replace);
       },
       std::nullopt},
      {"no runtime folder, and the one in /tmp is a link", std::nullopt,
       [&] {
         fs::create_directory(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(elsewhere, own_tmp);
       },
       std::nullopt},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    fs::remove_all(own_tmp);
    fs::permissions(*session_.runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::remove(socket_path());
    one.prepare();
    Probe probe(id_, Session{false, one.runtime}, {}, "/");
    const std::string said = probe.line();
    if (one.socket_folder) {
      EXPECT_EQ(said, "primary");
      EXPECT_TRUE(fs::is_socket(*one.socket_folder / (id_ + ".sock")));
      EXPECT_EQ(fs::status(*one.socket_folder).permissions() &
                    (fs::perms::group_write | fs::perms::others_write),
                fs::perms::none);
    } else {
      EXPECT_TRUE(said.starts_with("error: ") && said.find("only this user") != std::string::npos)
          << said;
      EXPECT_EQ(probe.exit_status(), 2);
      EXPECT_FALSE(fs::exists(socket_path()));
      EXPECT_FALSE(fs::exists(own_tmp / (id_ + ".sock")));
    }
  }
  fs::remove_all(own_tmp);
}

}  // namespace
}  // namespace vantu::shell
