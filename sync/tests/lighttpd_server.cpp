#include "sync/file_io.hpp"
#include "sync/tests/server_process.hpp"

namespace vantu::sync::testing {

// lighttpd with mod_webdav (tests/fixtures/lighttpd).
Status start_lighttpd(WebDavServer& server) {
  if (auto prepared = prepare_server(server, "lighttpd"); !prepared) return prepared;
  if (auto written = write_htpasswd(server); !written) return written;
  if (auto made = make_server_dir(server.root / "empty"); !made) return made;
  const std::string conf = (server.root / "lighttpd.conf").string();
  return run_server(server, Listener::inherited, [&](int port) -> Result<ServerCommand> {
    auto config = fill_template("lighttpd/lighttpd.conf.in", {{"ROOT", server.root.string()},
                                                              {"DATA", server.data.string()},
                                                              {"EMAIL", server.email},
                                                              {"PORT", std::to_string(port)}});
    if (!config) return fail(config.error());
    if (auto written = write_file_atomic(conf, *config); !written) return fail(written.error());
    // Started as the server's user: a server that switches user itself loses the signal that
    // ends it with the tests.
    return ServerCommand{{"/usr/sbin/lighttpd", "-D", "-f", conf}, true};
  });
}

}  // namespace vantu::sync::testing
