#include <fmt/format.h>

#include "sync/tests/server_process.hpp"

namespace vantu::sync::testing {

// `rclone serve webdav` over the drive folder; it takes no configuration file.
Status start_rclone(WebDavServer& server) {
  // It checks no If-Match or If-None-Match, lists a folder it may not read as empty, keeps what
  // arrived of an upload cut off and answers a PUT below a missing folder 404.
  server.faults = {.ignores_conditions = true,
                   .lists_unreadable_folder_as_empty = true,
                   .keeps_cut_uploads = true,
                   .missing_parent_put_status = 404};
  if (auto prepared = prepare_server(server, "rclone"); !prepared) return prepared;
  return run_server(server, Listener::own_port, [&](int port) -> Result<ServerCommand> {
    return ServerCommand{{"/usr/bin/rclone", "serve", "webdav", server.data.string(), "--addr",
                          fmt::format("127.0.0.1:{}", port), "--user", server.email, "--pass",
                          server.password, "--baseurl", "/dav/files/" + server.email, "--config",
                          "/dev/null", "--cache-dir", (server.root / "tmp").string(),
                          // Files the tests change on disk are listed at once.
                          "--dir-cache-time", "0s"},
                         true};
  });
}

}  // namespace vantu::sync::testing
