#include "sync/tests/webdav_server.hpp"

#include <fmt/format.h>
#include <fstream>
#include <map>

#include "sync/file_io.hpp"
#include "sync/tests/apache_server.hpp"
#include "sync/tests/server_process.hpp"

namespace vantu::sync::testing {
namespace fs = std::filesystem;

namespace {

constexpr const char* kEncodedEmail = "ann%2Bsync%40example.test";

}  // namespace

std::string server_name(ServerKind kind) {
  switch (kind) {
    case ServerKind::Apache:
      return "Apache";
    case ServerKind::Lighttpd:
      return "Lighttpd";
    case ServerKind::Nginx:
      return "Nginx";
    case ServerKind::Rclone:
      return "Rclone";
  }
  return "unknown";
}

Result<std::unique_ptr<WebDavServer>> WebDavServer::start(ServerKind kind) {
  // Apache's object is an ApacheServer, so that ApacheServer::shared can hand out the same one.
  std::unique_ptr<WebDavServer> server = kind == ServerKind::Apache
                                             ? std::make_unique<ApacheServer>()
                                             : std::make_unique<WebDavServer>();
  server->kind = kind;
  Status started;
  switch (kind) {
    case ServerKind::Apache:
      started = start_apache(*server);
      break;
    case ServerKind::Lighttpd:
      started = start_lighttpd(*server);
      break;
    case ServerKind::Nginx:
      started = start_nginx(*server);
      break;
    case ServerKind::Rclone:
      started = start_rclone(*server);
      break;
  }
  if (!started) return fail(started.error());
  return server;
}

WebDavServer* WebDavServer::shared(ServerKind kind, std::string* error) {
  static std::map<ServerKind, Result<std::unique_ptr<WebDavServer>>> instances;
  auto it = instances.find(kind);
  if (it == instances.end()) it = instances.emplace(kind, start(kind)).first;
  if (!it->second) {
    if (error != nullptr) *error = it->second.error();
    return nullptr;
  }
  return it->second->get();
}

WebDavServer::~WebDavServer() {
  stop_server(*this);
  std::error_code ignored;
  if (!root.empty()) fs::remove_all(root, ignored);
}

std::string WebDavServer::drive_url() const {
  return fmt::format("{}/dav/files/{}", base_url, kEncodedEmail);
}

fs::path WebDavServer::path_of(std::string_view relative) const {
  return relative.empty() ? data : data / fs::path(relative);
}

void WebDavServer::reset() const {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data, error))
    fs::remove_all(entry.path(), error);
  if (error) ADD_FAILURE() << "emptying " << data << ": " << error.message();
}

void WebDavServer::make_dir(std::string_view relative) const {
  fs::path path = data;
  for (const auto& part : fs::path(relative)) {
    path /= part;
    if (auto made = make_server_dir(path); !made) {
      ADD_FAILURE() << made.error();
      return;
    }
  }
}

void WebDavServer::write_file(std::string_view relative, std::string_view content) const {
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

std::optional<std::string> WebDavServer::read_file(std::string_view relative) const {
  auto content = sync::read_file(path_of(relative));
  if (!content) return std::nullopt;
  return *content;
}

std::string WebDavServer::error_log() const {
  std::string text;
  for (const char* name : {"logs/error.log", "logs/stderr.log"}) {
    if (auto part = sync::read_file(root / name)) text += *part;
  }
  return text;
}

void WebDavServerTest::SetUp() {
  std::string error;
  server_ = WebDavServer::shared(server_kind(), &error);
  ASSERT_NE(server_, nullptr) << error;
  server_->reset();
}

}  // namespace vantu::sync::testing
