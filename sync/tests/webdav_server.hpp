#pragma once

// The WebDAV servers of the sync tests, their known faults, and the fixture that shares them.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "sync/result.hpp"

namespace vantu::sync::testing {

// The real WebDAV servers the sync tests run against.
enum class ServerKind { Apache, Lighttpd, Nginx, Rclone };

// "Apache", "Lighttpd", ...: test name suffixes and messages.
std::string server_name(ServerKind kind);

// GoogleTest prints test parameters with this.
inline void PrintTo(ServerKind kind, std::ostream* out) {
  *out << server_name(kind);
}

// Where a server itself breaks the protocol; tests leave out only what such a fault makes unsafe.
struct ServerFaults {
  // PROPFIND answers carry no getetag.
  bool lists_no_etag = false;
  // If-Match and If-None-Match are not checked: a conditional PUT or DELETE always goes ahead.
  bool ignores_conditions = false;
  // A folder the server may not read is listed as an empty folder, not refused.
  bool lists_unreadable_folder_as_empty = false;
  // An upload whose connection is cut off leaves the part received at its path, and the path
  // stays locked (423) for a moment after.
  bool keeps_cut_uploads = false;
  // The status of a PUT below a folder that does not exist (409 is the protocol's).
  long missing_parent_put_status = 409;
};

// One server serving one user's drive at /dav/files/<email> on 127.0.0.1, with Basic auth and
// its own configuration, logs and data in a temporary folder. Never a system service. The server
// ends with this object, or with the thread that started it if the test process dies.
struct WebDavServer {
  ServerKind kind = ServerKind::Apache;
  ServerFaults faults;
  std::string base_url;        // "http://127.0.0.1:<port>", no trailing "/"
  std::string email;           // "ann+sync@example.test"
  std::string password;        // contains ":", a blank and a non-ASCII letter
  std::filesystem::path root;  // configuration and logs (root/logs)
  std::filesystem::path data;  // what the server serves as the user's drive root
  pid_t pid = -1;
  std::filesystem::path pid_file;  // the pid a server records, when it differs from `pid`

  static Result<std::unique_ptr<WebDavServer>> start(ServerKind kind);
  // The server of this kind for this test binary, started on first use and stopped at exit;
  // null when it cannot start, with the reason in `error`.
  static WebDavServer* shared(ServerKind kind, std::string* error = nullptr);

  WebDavServer() = default;
  WebDavServer(const WebDavServer&) = delete;
  WebDavServer& operator=(const WebDavServer&) = delete;
  virtual ~WebDavServer();

  // base_url + "/dav/files/ann%2Bsync%40example.test": the drive root, without trailing "/".
  std::string drive_url() const;
  // The file on disk behind the drive path `relative` ("a/b.txt").
  std::filesystem::path path_of(std::string_view relative) const;

  // Empties the drive. Call before each test.
  void reset() const;
  // Writes a server-side file (parents created), owned by the server's user. Failures are
  // reported to the running test.
  void write_file(std::string_view relative, std::string_view content) const;
  void make_dir(std::string_view relative) const;
  // The content of a server-side file, or none when it does not exist.
  std::optional<std::string> read_file(std::string_view relative) const;
  std::string error_log() const;
};

// Base for tests against a shared server: starts it once, empties the drive before each test.
// The server is Apache unless a parameterised test names another.
class WebDavServerTest : public ::testing::Test {
 protected:
  virtual ServerKind server_kind() const { return ServerKind::Apache; }
  void SetUp() override;
  WebDavServer& server() const { return *server_; }

 private:
  WebDavServer* server_ = nullptr;
};

// For INSTANTIATE_TEST_SUITE_P: every server, each instance named after its server.
inline auto all_servers() {
  return ::testing::Values(ServerKind::Apache, ServerKind::Lighttpd, ServerKind::Nginx,
                           ServerKind::Rclone);
}

struct ServerKindName {
  std::string operator()(const ::testing::TestParamInfo<ServerKind>& info) const {
    return server_name(info.param);
  }
};

}  // namespace vantu::sync::testing
