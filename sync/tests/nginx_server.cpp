#include "sync/file_io.hpp"
#include "sync/tests/server_process.hpp"

namespace vantu::sync::testing {

// nginx with its dav module and dav-ext (tests/fixtures/nginx).
Status start_nginx(WebDavServer& server) {
  // Its listings name no entity tag, it checks no If-Match or If-None-Match, and a PUT below a
  // missing folder fails in its rename as a server error.
  server.faults = {
      .lists_no_etag = true, .ignores_conditions = true, .missing_parent_put_status = 500};
  if (auto prepared = prepare_server(server, "nginx"); !prepared) return prepared;
  if (auto written = write_htpasswd(server); !written) return written;
  const std::string conf = (server.root / "nginx.conf").string();
  return run_server(server, Listener::shared_port, [&](int port) -> Result<ServerCommand> {
    auto config =
        fill_template("nginx/nginx.conf.in",
                      {{"ROOT", server.root.string()},
                       {"DATA", server.data.string()},
                       {"EMAIL", server.email},
                       {"PORT", std::to_string(port)},
                       {"USER", servers_run_as_www_data() ? "user www-data www-data;" : ""}});
    if (!config) return fail(config.error());
    if (auto written = write_file_atomic(conf, *config); !written) return fail(written.error());
    // -e: the start-up error log too, before the configuration's takes over.
    return ServerCommand{{"/usr/sbin/nginx", "-p", server.root.string(), "-e",
                          (server.root / "logs/error.log").string(), "-c", conf}};
  });
}

}  // namespace vantu::sync::testing
