#pragma once

// The Apache fixture that most sync tests run against, and the base of their fixtures.

#include <gtest/gtest.h>

#include "sync/tests/webdav_server.hpp"

namespace vantu::sync::testing {

// Apache httpd with mod_dav (tests/fixtures/apache): the server most tests run against.
struct ApacheServer : WebDavServer {
  // The Apache server of this test binary (WebDavServer::shared of ServerKind::Apache).
  static ApacheServer* shared(std::string* error = nullptr);
};

// Base for tests against the shared Apache server: starts it once, empties the drive before
// each test.
class ApacheTest : public ::testing::Test {
 protected:
  void SetUp() override;
  ApacheServer& server() const { return *server_; }

 private:
  ApacheServer* server_ = nullptr;
};

}  // namespace vantu::sync::testing
