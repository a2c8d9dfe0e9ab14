#include "sync/tests/apache_server.hpp"

#include "sync/file_io.hpp"
#include "sync/tests/server_process.hpp"

namespace vantu::sync::testing {

Status start_apache(WebDavServer& server) {
  if (auto prepared = prepare_server(server, "apache"); !prepared) return prepared;
  if (auto written = write_htpasswd(server); !written) return written;
  for (const auto& dir : {server.root / "run", server.root / "davlock"}) {
    if (auto made = make_server_dir(dir); !made) return made;
  }
  server.pid_file = server.root / "httpd.pid";
  const std::string conf = (server.root / "httpd.conf").string();
  return run_server(server, Listener::shared_port, [&](int port) -> Result<ServerCommand> {
    auto config =
        fill_template("apache/httpd.conf.in",
                      {{"ROOT", server.root.string()},
                       {"DATA", server.data.string()},
                       {"EMAIL", server.email},
                       {"PORT", std::to_string(port)},
                       {"USER", servers_run_as_www_data() ? "User www-data\nGroup www-data" : ""}});
    if (!config) return fail(config.error());
    if (auto written = write_file_atomic(conf, *config); !written) return fail(written.error());
    return ServerCommand{
        {"/usr/sbin/apache2", "-d", server.root.string(), "-f", conf, "-DFOREGROUND"}};
  });
}

ApacheServer* ApacheServer::shared(std::string* error) {
  return static_cast<ApacheServer*>(WebDavServer::shared(ServerKind::Apache, error));
}

void ApacheTest::SetUp() {
  std::string error;
  server_ = ApacheServer::shared(&error);
  ASSERT_NE(server_, nullptr) << error;
  server_->reset();
}

}  // namespace vantu::sync::testing
