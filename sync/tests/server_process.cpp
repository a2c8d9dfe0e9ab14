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
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/ascii.hpp"
#include "base/os_error.hpp"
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

Result<int> free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(base::os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int saved = errno;
    ::close(fd);
    return fail(base::os_error_text(saved));
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool port_accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

void replace_all(std::string& text, std::string_view key, std::string_view value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
}

// Starts the server in the foreground as a child of the calling thread; it receives SIGTERM when
// that thread ends, so a crashed test leaves no server behind.
Result<pid_t> spawn(const fs::path& root, const ServerCommand& command) {
  std::vector<char*> args;
  for (const auto& a : command.argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string log = (root / "logs/stderr.log").string();
  std::optional<ServerUser> user = command.as_server_user ? server_user() : std::nullopt;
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
    if (user &&
        (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0))
      ::_exit(126);
    // The user switch clears the death signal.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return child;
}

// Waits for the port to accept; false when the server exited first.
// The inodes of the sockets listening on `port`, from the kernel's socket tables.
std::set<std::string> listening_inodes(int port) {
  std::set<std::string> inodes;
  const std::string port_suffix = fmt::format(":{:04X}", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state == "0A" && local.ends_with(port_suffix)) inodes.insert(inode);
    }
  }
  return inodes;
}

pid_t parent_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (name) state ppid ...": the name may hold anything, so read from its closing bracket.
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream rest(stat.substr(name_end + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

bool descends_from(pid_t pid, pid_t ancestor) {
  for (int depth = 0; pid > 1 && depth < 64; ++depth, pid = parent_of(pid))
    if (pid == ancestor) return true;
  return false;
}

// Whether the listener on `port` is `child`'s or one of its processes': two tests that probed
// the same free port must not end up talking to one server.
bool listener_is_ours(pid_t child, int port) {
  const std::set<std::string> inodes = listening_inodes(port);
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::error_code unreadable;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
      std::error_code gone;
      const std::string target = fs::read_symlink(fd.path(), gone).string();
      if (!target.starts_with("socket:[") || !target.ends_with("]")) continue;
      if (!inodes.contains(target.substr(8, target.size() - 9))) continue;
      return descends_from(static_cast<pid_t>(std::atol(name.c_str())), child);
    }
  }
  return false;
}

enum class Start { ready, port_taken, failed };

Start wait_until_ready(pid_t child, int port) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (port_accepts(port)) return listener_is_ours(child, port) ? Start::ready : Start::port_taken;
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return Start::failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Start::failed;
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

bool port_was_taken(std::string_view log) {
  return base::ascii_lower(log).find("address already in use") != std::string::npos;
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

Status run_on_free_port(WebDavServer& server,
                        const std::function<Result<ServerCommand>(int port)>& command) {
  std::string last_error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto port = free_port();
    if (!port) return fail(port.error());
    auto argv = command(*port);
    if (!argv) return fail(argv.error());
    auto child = spawn(server.root, *argv);
    if (!child) return fail(child.error());
    const Start start = wait_until_ready(*child, *port);
    if (start == Start::ready) {
      server.pid = *child;
      server.base_url = fmt::format("http://127.0.0.1:{}", *port);
      return {};
    }
    stop_process(*child, server.pid_file);
    last_error = server.error_log();
    // Another process may have taken the port between the probe and the start.
    if (start != Start::port_taken && !port_was_taken(last_error)) break;
  }
  return fail(fmt::format("{} did not start: {}", server_name(server.kind), last_error));
}

void stop_server(const WebDavServer& server) {
  if (server.pid > 0) stop_process(server.pid, server.pid_file);
}

}  // namespace vantu::sync::testing
