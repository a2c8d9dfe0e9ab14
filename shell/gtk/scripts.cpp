#include "shell/gtk/scripts.hpp"

#include <array>

namespace vantu::shell {
namespace {

// The transport is put on `__SHELL_INTERNALS__` by the web-process extension, per frame.
constexpr std::string_view core_script = R"js((() => {
  const internals = window.__SHELL_INTERNALS__;
  if (!internals || typeof internals.transport !== 'function' || window.__SHELL__) return;
  const listeners = new Map();
  const invoke = (command, args) => new Promise((resolve, reject) => {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      reject(String(error));
      return;
    }
    internals.transport(String(command), text === undefined ? '{}' : text, resolve, reject);
  });
  const dispatch = (ids, event, payload) => {
    for (const id of ids) {
      const handler = listeners.get(id);
      if (!handler) continue;
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  const listen = (event, handler) =>
    invoke('plugin:event|listen', { event }).then((id) => {
      listeners.set(id, handler);
      return () => {
        listeners.delete(id);
        return invoke('plugin:event|unlisten', { event, eventId: id });
      };
    });
  const fixed = (value) => ({ value, writable: false, enumerable: true, configurable: false });
  Object.defineProperty(internals, 'invoke', fixed(invoke));
  Object.defineProperty(internals, 'dispatch', fixed(dispatch));
  Object.defineProperty(window, '__SHELL__', {
    value: {
      core: Object.freeze({ invoke }),
      event: Object.freeze({
        listen,
        emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
        emitTo: (target, event, payload) =>
          invoke('plugin:event|emit_to', { target, event, payload }),
      }),
    },
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)js";

constexpr std::string_view autostart_script = R"js((() => {
  const shell = window.__SHELL__;
  if (!shell || shell.autostart) return;
  const invoke = window.__SHELL_INTERNALS__.invoke;
  shell.autostart = Object.freeze({
    enable: () => invoke('plugin:autostart|enable'),
    disable: () => invoke('plugin:autostart|disable'),
    isEnabled: () => invoke('plugin:autostart|is_enabled'),
  });
})();
)js";

constexpr std::string_view deep_link_script = R"js((() => {
  const shell = window.__SHELL__;
  if (!shell || shell.deepLink) return;
  const invoke = window.__SHELL_INTERNALS__.invoke;
  shell.deepLink = Object.freeze({
    getCurrent: () => invoke('plugin:deep-link|get_current'),
    register: (protocol) => invoke('plugin:deep-link|register', { protocol }),
    unregister: (protocol) => invoke('plugin:deep-link|unregister', { protocol }),
    isRegistered: (protocol) => invoke('plugin:deep-link|is_registered', { protocol }),
  });
})();
)js";

constexpr std::string_view notification_script = R"js((() => {
  const shell = window.__SHELL__;
  if (!shell || shell.notification) return;
  const invoke = window.__SHELL_INTERNALS__.invoke;
  shell.notification = Object.freeze({
    isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
    requestPermission: () => invoke('plugin:notification|request_permission'),
    sendNotification: (options) => {
      const record = typeof options === 'string' ? { title: options } : options || {};
      return invoke('plugin:notification|notify', { title: record.title, body: record.body });
    },
  });
})();
)js";

constexpr std::string_view opener_script = R"js((() => {
  const shell = window.__SHELL__;
  if (!shell || shell.opener) return;
  const invoke = window.__SHELL_INTERNALS__.invoke;
  shell.opener = Object.freeze({
    openUrl: (url) => invoke('plugin:opener|open_url', { url }),
    openPath: (path) => invoke('plugin:opener|open_path', { path }),
    revealItemInDir: (path) => invoke('plugin:opener|reveal_item_in_dir', { path }),
  });
})();
)js";

constexpr std::string_view store_script = R"js((() => {
  const shell = window.__SHELL__;
  if (!shell || shell.store) return;
  const invoke = window.__SHELL_INTERNALS__.invoke;
  shell.store = Object.freeze({
    get: (key) => invoke('plugin:store|get', { key }),
    set: (key, value) => invoke('plugin:store|set', { key, value }),
    has: (key) => invoke('plugin:store|has', { key }),
    delete: (key) => invoke('plugin:store|delete', { key }),
    keys: () => invoke('plugin:store|keys'),
    save: () => invoke('plugin:store|save'),
  });
})();
)js";

constexpr std::string_view window_state_script = R"js((() => {
  const shell = window.__SHELL__;
  if (!shell || shell.windowState) return;
  const invoke = window.__SHELL_INTERNALS__.invoke;
  shell.windowState = Object.freeze({
    saveWindowState: (flags) => invoke('plugin:window-state|save_window_state', { flags }),
    restoreState: (label, flags) =>
      invoke('plugin:window-state|restore_state', { label, flags }),
    filename: () => invoke('plugin:window-state|filename'),
  });
})();
)js";

constexpr std::array<std::string_view, 7> scripts{
    core_script,   autostart_script, deep_link_script,   notification_script,
    opener_script, store_script,     window_state_script};

std::string json_text(const Json& value) {
  // JSON text is script text; invalid UTF-8 in a payload is replaced rather than thrown on.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::span<const std::string_view> global_scripts() {
  return scripts;
}

std::string event_dispatch_script(const EventDelivery& delivery) {
  return "(() => { const internals = window.__SHELL_INTERNALS__;"
         " if (internals && typeof internals.dispatch === 'function') internals.dispatch(" +
         json_text(Json(delivery.listeners)) + ", " + json_text(Json(delivery.event)) + ", " +
         json_text(delivery.payload) + "); })();";
}

}  // namespace vantu::shell
