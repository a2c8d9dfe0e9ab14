#include "src/drivesync/sync_resolution.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "src/drivesync/sync_operations.hpp"
#include "sync/state_files.hpp"
#include "sync/state_records.hpp"

namespace vantu::app {

void run_sync_resolve_conflict(const shell::AppHandle& app, const shell::InvokeRequest& request,
                               const shell::Responder& responder) {
  auto path = shell::required_arg<std::string>(request, "path");
  if (!path) return responder.reject(std::move(path.error()));
  auto word = shell::required_arg<std::string>(request, "resolution");
  if (!word) return responder.reject(std::move(word.error()));
  const auto choice = parse_resolution(*word);
  if (!choice) return responder.reject(fmt::format("unknown resolution {}", *word));
  auto config = require_config(app);
  if (!config) return responder.reject(std::move(config.error()));

  app.spawn_blocking(
      [app, responder, config = std::move(*config), path = std::move(*path), choice = *choice] {
        auto complete = with_password(app, config);
        if (!complete) return responder.reject(std::move(complete.error()));
        if (auto resolved = sync::resolve_conflict(*complete, path, choice); !resolved)
          return responder.reject(std::move(resolved.error()));
        responder.resolve(sync::conflicts_to_json(sync::load_conflicts(config.local_dir)));
      });
}

std::optional<sync::Resolution> parse_resolution(std::string_view word) {
  const std::string lowered = base::ascii_lower(base::trim_unicode_space(word));
  struct Word {
    std::string_view text;
    sync::Resolution resolution;
  };
  static constexpr Word words[] = {
      {"local", sync::Resolution::KeepLocal},       {"keeplocal", sync::Resolution::KeepLocal},
      {"keep-local", sync::Resolution::KeepLocal},  {"remote", sync::Resolution::KeepRemote},
      {"keepremote", sync::Resolution::KeepRemote}, {"keep-remote", sync::Resolution::KeepRemote},
      {"both", sync::Resolution::KeepBoth},         {"keepboth", sync::Resolution::KeepBoth},
      {"keep-both", sync::Resolution::KeepBoth},
  };
  for (const Word& entry : words)
    if (entry.text == lowered) return entry.resolution;
  return std::nullopt;
}

}  // namespace vantu::app
