#include "src/drivesync/sync_setup.hpp"

#include <string>
#include <utility>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "src/drivesync/command_answer.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/drivesync/local_folder.hpp"
#include "src/drivesync/publish_status.hpp"
#include "src/drivesync/sync_operations.hpp"
#include "sync/credential_store.hpp"
#include "sync/file_io.hpp"
#include "sync/sync_config.hpp"
#include "sync/webdav_client.hpp"
#include "sync/webdav_url.hpp"

namespace vantu::app {
namespace {

// The account a set-up asks for, checked and ready for the credential test.
struct Account {
  std::string server_url;
  std::string email;
  std::string password;
  std::string local_dir;
  std::string remote_base;
};

std::expected<Account, std::string> read_account(const shell::AppHandle& app,
                                                 const shell::InvokeRequest& request) {
  auto server_url = shell::required_arg<std::string>(request, "serverUrl");
  if (!server_url) return std::unexpected(server_url.error());
  auto email = shell::required_arg<std::string>(request, "email");
  if (!email) return std::unexpected(email.error());
  auto password = shell::optional_arg<std::string>(request, "password");
  if (!password) return std::unexpected(password.error());
  auto local_dir = shell::required_arg<std::string>(request, "localDir");
  if (!local_dir) return std::unexpected(local_dir.error());
  auto remote_base = shell::optional_arg<std::string>(request, "remoteBase");
  if (!remote_base) return std::unexpected(remote_base.error());

  Account account{.server_url = sync::normalize_base_url(*server_url),
                  .email = std::string(base::trim_unicode_space(*email)),
                  .remote_base = std::string(base::trim_unicode_space(remote_base->value_or("")))};
  const std::string_view folder = base::trim_unicode_space(*local_dir);
  if (account.server_url.empty() || account.email.empty() || folder.empty())
    return std::unexpected(std::string("server, email and local folder are required"));

  auto absolute = sync::absolute_local_dir(folder);
  if (!absolute) return std::unexpected(std::move(absolute.error()));
  account.local_dir = base::replace_invalid_utf8(*absolute);

  if (*password && !(*password)->empty()) {
    account.password = **password;
    return account;
  }
  // The stored password goes only to the server and account it was stored for.
  const auto stored = drive_sync(app)->config();
  if (!stored || sync::credential_owner(stored->server_url, stored->email) !=
                     sync::credential_owner(account.server_url, account.email))
    return std::unexpected(std::string("password is required"));
  auto complete = with_password(app, *stored);
  if (!complete) return std::unexpected(std::move(complete.error()));
  account.password = std::move(complete->password);
  return account;
}

// After a passed credential test: the new set-up keeps the options and pause state stored now,
// which may have changed while the test ran.
std::expected<shell::Json, std::string> connect(const shell::AppHandle& app, Account account) {
  const auto service = drive_sync(app);
  {
    // The password is stored before the change lock is taken: the event loop may wait for that
    // lock, and the store may take long to answer.
    const auto setting_up = service->lock_setups();
    if (auto written = service->credentials().write(
            sync::credential_owner(account.server_url, account.email), account.password);
        !written)
      return std::unexpected(written.error());
    const auto changing = service->lock_changes();
    const auto stored = service->config();
    sync::SyncConfig config{.server_url = std::move(account.server_url),
                            .email = std::move(account.email),
                            .password = std::move(account.password),
                            .local_dir = std::move(account.local_dir),
                            .remote_base = std::move(account.remote_base)};
    if (stored) {
      if (stored->interval_ms != 0) config.interval_ms = stored->interval_ms;
      config.excludes = stored->excludes;
      config.upload_limit_bps = stored->upload_limit_bps;
      config.download_limit_bps = stored->download_limit_bps;
      config.paused = stored->paused;
    }
    auto path = sync::config_path();
    if (!path) return std::unexpected(path.error());
    if (auto saved = sync::save_config_file(*path, config); !saved)
      return std::unexpected(saved.error());
    service->store_config(std::move(config));
  }
  publish_status(app, *service, {SyncState::idle, "Connected"});
  base::log_failure(service->wake(), "waking the sync worker");
  return public_state(app);
}

}  // namespace

void run_sync_set_config(const shell::AppHandle& app, const shell::InvokeRequest& request,
                         const shell::Responder& responder) {
  auto account = read_account(app, request);
  if (!account) {
    responder.reject(std::move(account.error()));
    return;
  }
  app.spawn_blocking([app, responder, account = std::move(*account)]() mutable {
    if (auto tested = sync::test_webdav_credentials(account.server_url, account.email,
                                                    account.password, account.remote_base);
        !tested) {
      responder.reject(std::move(tested.error()));
      return;
    }
    // Only for an account that works, so that a refused set-up leaves no folder behind.
    if (auto ready = prepare_local_folder(account.local_dir); !ready) {
      responder.reject(std::move(ready.error()));
      return;
    }
    answer(responder, connect(app, std::move(account)));
  });
}

}  // namespace vantu::app
