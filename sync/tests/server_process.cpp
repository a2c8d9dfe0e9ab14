#include "sync/tests/server_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "sync/file_io.hpp"

namespace vantu::sync::testing {
namespace fs = std::filesystem;

namespace {

constexpr const char* kEmail = "ann+sync@example.test";
constexpr const char* kPassword = "s3cret:p\xC3\xA4ss word";
constexpr const char* kHtpasswd = "/usr/bin/htpasswd";

struct ServerUser {
  uid_t uid;
  gid_t gid;
};

std::optional<ServerUser> server_user() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* entry = ::getpwnam("www-data");
  if (entry == nullptr) return std::nullopt;
  return ServerUser{entry->pw_uid, entry->pw_gid};
}

Result<int> run_program(const std::vector<std::string>& argv) {
  pid_t child = ::fork();
  if (child < 0) return fail(base::os_error_text(errno));
  if (child == 0) {
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return fail(base::os_error_text(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A socket bound to a port of 127.0.0.1 that the kernel picked, which no other process can take
// while the socket is open. SO_REUSEPORT lets a server of the same user bind the port too.
struct Reserved {
  base::UniqueFd socket;
  int port = 0;
};

Result<Reserved> reserve_port() {
  base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail(base::os_error_text(errno));
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
      ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(base::os_error_text(errno));
  return Reserved{std::move(socket), ntohs(address.sin_port)};
}

void replace_all(std::string& text, std::string_view key, std::string_view value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
}

// The environment of a server that takes its listening socket as descriptor 3 (systemd's
// protocol): LISTEN_FDS=1 and LISTEN_PID, whose digits the child writes after the fork, where it
// may not allocate.
struct ListenEnvironment {
  static constexpr std::string_view pid_key = "LISTEN_PID=";
  std::vector<std::string> entries;
  std::array<char, pid_key.size() + 21> pid_entry{};
  std::vector<char*> pointers;

  ListenEnvironment() {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("LISTEN_")) entries.emplace_back(text);
    }
    entries.emplace_back("LISTEN_FDS=1");
    std::ranges::copy(pid_key, pid_entry.begin());
    for (auto& entry : entries)
      pointers.push_back(entry.data());
    pointers.push_back(pid_entry.data());
    pointers.push_back(nullptr);
  }

  // In the child: its own pid after the key.
  void write_pid() {
    char digits[20];
    int count = 0;
    for (auto pid = static_cast<unsigned long>(::getpid()); pid != 0 || count == 0; pid /= 10)
      digits[count++] = static_cast<char>('0' + pid % 10);
    char* out = pid_entry.data() + pid_key.size();
    while (count > 0)
      *out++ = digits[--count];
    *out = '\0';
  }
};

// Starts the server in the foreground as a child of the calling thread; it receives SIGTERM when
// that thread ends, so a crashed test leaves no server behind. A `listener` becomes its
// descriptor 3.
Result<pid_t> spawn(const fs::path& root, const ServerCommand& command, int listener) {
  std::vector<char*> args;
  for (const auto& a : command.argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string log = (root / "logs/stderr.log").string();
  std::optional<ServerUser> user = command.as_server_user ? server_user() : std::nullopt;
  std::optional<ListenEnvironment> environment;
  if (listener >= 0) environment.emplace();
  pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child < 0) return fail(base::os_error_text(errno));
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(log_fd, STDOUT_FILENO);
    ::dup2(log_fd, STDERR_FILENO);
    // dup2 onto itself would keep close-on-exec.
    if (listener >= 0 && (listener == 3 ? ::fcntl(3, F_SETFD, 0) : ::dup2(listener, 3)) < 0)
      ::_exit(125);
    if (user &&
        (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0))
      ::_exit(126);
    // The user switch clears the death signal.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (environment) {
      environment->write_pid();
      ::execve(args[0], args.data(), environment->pointers.data());
    } else {
      ::execv(args[0], args.data());
    }
    ::_exit(127);
  }
  return child;
}

// The ports of 127.0.0.1 that sockets listen on, by socket inode, from the kernel's table.
std::map<std::string, int> listening_ports() {
  std::map<std::string, int> ports;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const size_t colon = local.rfind(':');
    if (state != "0A" || colon == std::string::npos) continue;
    ports[inode] = static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16));
  }
  return ports;
}

// The port `child` listens on, once it does.
std::optional<int> listening_port_of(pid_t child) {
  const std::map<std::string, int> ports = listening_ports();
  std::error_code unreadable;
  for (const auto& fd : fs::directory_iterator(fmt::format("/proc/{}/fd", child), unreadable)) {
    std::error_code gone;
    const std::string target = fs::read_symlink(fd.path(), gone).string();
    if (!target.starts_with("socket:[") || !target.ends_with("]")) continue;
    if (auto found = ports.find(target.substr(8, target.size() - 9)); found != ports.end())
      return found->second;
  }
  return std::nullopt;
}

// Whether an HTTP request on `port` gets an answer within a second. A connection alone says
// nothing where the fixture's own socket listens and the server has yet to take it.
bool answers_http(int port) {
  base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return false;
  const timeval wait{.tv_sec = 1, .tv_usec = 0};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  constexpr std::string_view request = "OPTIONS / HTTP/1.0\r\n\r\n";
  char first = 0;
  return ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0 &&
         ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
         ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(request.size()) &&
         ::recv(socket.get(), &first, 1, 0) == 1;
}

// Waits until the server answers on `port` (for a server that picks its own, on the port it
// listens on) and returns that port; none when it exited first or never answered.
std::optional<int> wait_until_ready(pid_t child, std::optional<int> port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::optional<int> listening = port ? port : listening_port_of(child);
    if (listening && answers_http(*listening)) return listening;
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

std::optional<std::string> server_pid_text(const fs::path& pid_file) {
  auto text = sync::read_file(pid_file);
  if (!text) return std::nullopt;
  return *text;
}

void stop_process(pid_t child, const fs::path& pid_file) {
  pid_t target = child;
  if (auto text = pid_file.empty() ? std::nullopt : server_pid_text(pid_file)) {
    pid_t recorded = static_cast<pid_t>(std::atol(text->c_str()));
    if (recorded > 0) target = recorded;
  }
  ::kill(target, SIGTERM);
  if (target != child) ::kill(child, SIGTERM);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool servers_run_as_www_data() {
  return server_user().has_value();
}

Status give_to_server(const fs::path& path) {
  auto user = server_user();
  if (user && ::lchown(path.c_str(), user->uid, user->gid) != 0)
    return fail(fmt::format("chown {}: {}", path.string(), base::os_error_text(errno)));
  return {};
}

Status make_server_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    return fail(fmt::format("mkdir {}: {}", path.string(), base::os_error_text(errno)));
  return give_to_server(path);
}

Status prepare_server(WebDavServer& server, std::string_view name) {
  server.email = kEmail;
  server.password = kPassword;
  std::string root_template = fmt::format("/tmp/vantu-{}-XXXXXX", name);
  if (::mkdtemp(root_template.data()) == nullptr) return fail(base::os_error_text(errno));
  server.root = root_template;
  server.data = server.root / "drive";
  if (::chmod(root_template.c_str(), 0755) != 0) return fail(base::os_error_text(errno));
  for (const auto& dir : {server.root / "logs", server.root / "tmp", server.data}) {
    if (auto made = make_server_dir(dir); !made) return fail(made.error());
  }
  return {};
}

Status write_htpasswd(const WebDavServer& server) {
  auto htpasswd = (server.root / "htpasswd").string();
  auto made = run_program({kHtpasswd, "-c", "-b", "-m", htpasswd, server.email, server.password});
  if (!made || *made != 0) return fail("htpasswd failed");
  if (::chmod(htpasswd.c_str(), 0644) != 0) return fail(base::os_error_text(errno));
  return {};
}

Result<std::string> fill_template(std::string_view relative,
                                  const std::vector<std::pair<std::string, std::string>>& values) {
  auto text = sync::read_file(fs::path(VANTU_SOURCE_DIR) / "tests/fixtures" / relative);
  if (!text) return fail(fmt::format("reading {}: {}", relative, text.error()));
  for (const auto& [key, value] : values)
    replace_all(*text, "@" + key + "@", value);
  return text;
}

Status run_server(WebDavServer& server, Listener listener,
                  const std::function<Result<ServerCommand>(int port)>& command) {
  std::optional<Reserved> reserved;
  if (listener != Listener::own_port) {
    auto got = reserve_port();
    if (!got) return fail(got.error());
    reserved = std::move(*got);
    if (listener == Listener::inherited && ::listen(reserved->socket.get(), SOMAXCONN) != 0)
      return fail(base::os_error_text(errno));
  }
  auto argv = command(reserved ? reserved->port : 0);
  if (!argv) return fail(argv.error());
  auto child =
      spawn(server.root, *argv, listener == Listener::inherited ? reserved->socket.get() : -1);
  if (!child) return fail(child.error());
  const std::optional<int> port =
      wait_until_ready(*child, reserved ? std::optional(reserved->port) : std::nullopt);
  if (!port) {
    stop_process(*child, server.pid_file);
    return fail(fmt::format("{} did not start: {}", server_name(server.kind), server.error_log()));
  }
  server.pid = *child;
  server.base_url = fmt::format("http://127.0.0.1:{}", *port);
  return {};
}

void stop_server(const WebDavServer& server) {
  if (server.pid > 0) stop_process(server.pid, server.pid_file);
}

}  // namespace vantu::sync::testing
