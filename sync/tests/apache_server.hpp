#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sync/result.hpp"

namespace vantu::sync::testing {

// Apache httpd with mod_dav serving one user's drive at /dav/files/<email> on 127.0.0.1, with
// Basic auth and its own configuration, logs and data in a temporary folder. Never the system
// service. The server ends with this object, or with the thread that started it if the test
// process dies.
struct ApacheServer {
  std::string base_url;        // "http://127.0.0.1:<port>", no trailing "/"
  std::string email;           // "ann+sync@example.test"
  std::string password;        // contains ":", a blank and a non-ASCII letter
  std::filesystem::path root;  // ServerRoot; the error log is root/logs/error.log
  std::filesystem::path data;  // what the server serves as the user's drive root
  pid_t pid = -1;

  static Result<std::unique_ptr<ApacheServer>> start();
  // The server of this test binary, started on first use and stopped at exit; null when it
  // cannot start, with the reason in `error`.
  static ApacheServer* shared(std::string* error = nullptr);

  ApacheServer() = default;
  ApacheServer(const ApacheServer&) = delete;
  ApacheServer& operator=(const ApacheServer&) = delete;
  ~ApacheServer();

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

// Base for tests against the shared server: starts it once, empties the drive before each test.
class ApacheTest : public ::testing::Test {
 protected:
  void SetUp() override;
  ApacheServer& server() const { return *server_; }

 private:
  ApacheServer* server_ = nullptr;
};

}  // namespace vantu::sync::testing
