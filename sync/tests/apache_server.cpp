#include "sync/tests/apache_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "sync/file_io.hpp"

namespace vantu::sync::testing {
namespace fs = std::filesystem;

namespace {

constexpr const char* kEmail = "ann+sync@example.test";
constexpr const char* kEncodedEmail = "ann%2Bsync%40example.test";
constexpr const char* kPassword = "s3cret:p\xC3\xA4ss word";
constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kHtpasswd = "/usr/bin/htpasswd";

struct ServerUser {
  uid_t uid;
  gid_t gid;
};

// Tests run as root, the server's children as www-data: what they share must be theirs.
std::optional<ServerUser> server_user() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* entry = ::getpwnam("www-data");
  if (entry == nullptr) return std::nullopt;
  return ServerUser{entry->pw_uid, entry->pw_gid};
}

Status give_to_server(const fs::path& path) {
  auto user = server_user();
  if (user && ::lchown(path.c_str(), user->uid, user->gid) != 0)
    return fail(fmt::format("chown {}: {}", path.string(), os_error_text(errno)));
  return {};
}

Status make_server_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    return fail(fmt::format("mkdir {}: {}", path.string(), os_error_text(errno)));
  return give_to_server(path);
}

Result<int> run_program(const std::vector<std::string>& argv) {
  pid_t child = ::fork();
  if (child < 0) return fail(os_error_text(errno));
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
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result<int> free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int saved = errno;
    ::close(fd);
    return fail(os_error_text(saved));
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

Status write_config(const ApacheServer& server, int port) {
  auto config = sync::read_file(fs::path(VANTU_SOURCE_DIR) / "tests/fixtures/apache/httpd.conf.in");
  if (!config) return fail("reading the Apache template: " + config.error());
  replace_all(*config, "@ROOT@", server.root.string());
  replace_all(*config, "@DATA@", server.data.string());
  replace_all(*config, "@EMAIL@", server.email);
  replace_all(*config, "@PORT@", std::to_string(port));
  replace_all(*config, "@USER@", server_user() ? "User www-data\nGroup www-data" : "");
  return write_file_atomic(server.root / "httpd.conf", *config);
}

// Starts Apache in the foreground as a child of the calling thread; it receives SIGTERM when
// that thread ends, so a crashed test leaves no server behind.
Result<pid_t> spawn_apache(const fs::path& root) {
  std::string log = (root / "logs/stderr.log").string();
  std::string conf = (root / "httpd.conf").string();
  pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child < 0) return fail(os_error_text(errno));
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(log_fd, STDOUT_FILENO);
    ::dup2(log_fd, STDERR_FILENO);
    ::execl(kApache, "apache2", "-d", root.c_str(), "-f", conf.c_str(), "-DFOREGROUND",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return child;
}

// Waits for the port to accept; false when Apache exited first.
bool wait_until_ready(pid_t child, int port) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (port_accepts(port)) return true;
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void stop_process(pid_t child, const fs::path& pid_file) {
  pid_t target = child;
  if (auto text = sync::read_file(pid_file)) {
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

Result<std::unique_ptr<ApacheServer>> ApacheServer::start() {
  auto server = std::make_unique<ApacheServer>();
  server->email = kEmail;
  server->password = kPassword;
  char root_template[] = "/tmp/vantu-apache-XXXXXX";
  if (::mkdtemp(root_template) == nullptr) return fail(os_error_text(errno));
  server->root = root_template;
  server->data = server->root / "drive";
  if (::chmod(root_template, 0755) != 0) return fail(os_error_text(errno));
  for (const char* sub : {"logs", "run"}) {
    if (::mkdir((server->root / sub).c_str(), 0755) != 0) return fail(os_error_text(errno));
  }
  for (const auto& dir : {server->root / "davlock", server->data}) {
    if (auto made = make_server_dir(dir); !made) return fail(made.error());
  }
  auto htpasswd = (server->root / "htpasswd").string();
  auto made = run_program({kHtpasswd, "-c", "-b", "-m", htpasswd, server->email, server->password});
  if (!made || *made != 0) return fail("htpasswd failed");
  ::chmod(htpasswd.c_str(), 0644);

  std::string last_error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto port = free_port();
    if (!port) return fail(port.error());
    if (auto written = write_config(*server, *port); !written) return fail(written.error());
    auto child = spawn_apache(server->root);
    if (!child) return fail(child.error());
    if (wait_until_ready(*child, *port)) {
      server->pid = *child;
      server->base_url = fmt::format("http://127.0.0.1:{}", *port);
      return server;
    }
    stop_process(*child, server->root / "httpd.pid");
    last_error = server->error_log();
    // Another process may have taken the port between the probe and the start.
    if (last_error.find("Address already in use") == std::string::npos) break;
  }
  return fail("Apache did not start: " + last_error);
}

ApacheServer* ApacheServer::shared(std::string* error) {
  static Result<std::unique_ptr<ApacheServer>> instance = start();
  if (!instance) {
    if (error != nullptr) *error = instance.error();
    return nullptr;
  }
  return instance->get();
}

ApacheServer::~ApacheServer() {
  if (pid > 0) stop_process(pid, root / "httpd.pid");
  std::error_code ignored;
  if (!root.empty()) fs::remove_all(root, ignored);
}

std::string ApacheServer::drive_url() const {
  return fmt::format("{}/dav/files/{}", base_url, kEncodedEmail);
}

fs::path ApacheServer::path_of(std::string_view relative) const {
  return relative.empty() ? data : data / fs::path(relative);
}

void ApacheServer::reset() const {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data, error))
    fs::remove_all(entry.path(), error);
  if (error) ADD_FAILURE() << "emptying " << data << ": " << error.message();
}

void ApacheServer::make_dir(std::string_view relative) const {
  fs::path path = data;
  for (const auto& part : fs::path(relative)) {
    path /= part;
    if (auto made = make_server_dir(path); !made) {
      ADD_FAILURE() << made.error();
      return;
    }
  }
}

void ApacheServer::write_file(std::string_view relative, std::string_view content) const {
  fs::path path = path_of(relative);
  make_dir(fs::path(relative).parent_path().string());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) {
    ADD_FAILURE() << "writing " << path;
    return;
  }
  if (auto given = give_to_server(path); !given) ADD_FAILURE() << given.error();
}

std::optional<std::string> ApacheServer::read_file(std::string_view relative) const {
  auto content = sync::read_file(path_of(relative));
  if (!content) return std::nullopt;
  return *content;
}

std::string ApacheServer::error_log() const {
  std::string text;
  for (const char* name : {"logs/error.log", "logs/stderr.log"}) {
    if (auto part = sync::read_file(root / name)) text += *part;
  }
  return text;
}

void ApacheTest::SetUp() {
  std::string error;
  server_ = ApacheServer::shared(&error);
  ASSERT_NE(server_, nullptr) << error;
  server_->reset();
}

}  // namespace vantu::sync::testing
