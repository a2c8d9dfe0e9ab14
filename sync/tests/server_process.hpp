#pragma once

// The steps every test server shares: its folders, its password file, its process.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/result.hpp"
#include "sync/tests/webdav_server.hpp"

namespace vantu::sync::testing {

// Tests run as root, the servers as www-data: what they share must be theirs. Nothing changes
// hands when the tests do not run as root.
Status give_to_server(const std::filesystem::path& path);
Status make_server_dir(const std::filesystem::path& path);
// Whether servers run as another user than the tests.
bool servers_run_as_www_data();

// A fresh root folder /tmp/vantu-<name>-XXXXXX with logs/, tmp/ and the drive folder root/drive,
// all the server's.
Status prepare_server(WebDavServer& server, std::string_view name);
// The Basic auth password file root/htpasswd with the server's one user.
Status write_htpasswd(const WebDavServer& server);

// The fixture tests/fixtures/<relative> with every "@KEY@" replaced by its value.
Result<std::string> fill_template(std::string_view relative,
                                  const std::vector<std::pair<std::string, std::string>>& values);

// A server's command line; `as_server_user` to start it as the server's user rather than let it
// switch user itself.
struct ServerCommand {
  std::vector<std::string> argv;
  bool as_server_user = false;
};

// How a server comes by its socket on 127.0.0.1. No port is probed free and bound later: the
// fixture binds a port the kernel picks, or the server does.
enum class Listener {
  shared_port,  // it binds the fixture's port with SO_REUSEPORT while the fixture holds it
  inherited,    // it takes the fixture's listening socket as descriptor 3 (LISTEN_FDS, LISTEN_PID)
  own_port,     // it binds port 0, and the fixture reads the port it got from the kernel
};

// Runs the server that `command` (given the port, 0 for Listener::own_port; it writes the
// configuration) describes until it answers on its port. Sets `pid` and `base_url`.
Status run_server(WebDavServer& server, Listener listener,
                  const std::function<Result<ServerCommand>(int port)>& command);

// Ends the server's process and waits for it.
void stop_server(const WebDavServer& server);

Status start_apache(WebDavServer& server);
Status start_lighttpd(WebDavServer& server);
Status start_nginx(WebDavServer& server);
Status start_rclone(WebDavServer& server);

}  // namespace vantu::sync::testing
