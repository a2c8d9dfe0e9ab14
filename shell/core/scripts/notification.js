(() => {
  const shell = window.__SHELL__;
  if (!shell || shell.notification) return;
  // Where __SHELL__ exists, the core script found the internals.
  const invoke = /** @type {ShellInternals} */ (window.__SHELL_INTERNALS__).invoke;
  shell.notification = Object.freeze({
    isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
    requestPermission: () => invoke('plugin:notification|request_permission'),
    sendNotification: (options) => {
      const record = typeof options === 'string' ? { title: options } : options || {};
      return invoke('plugin:notification|notify', { title: record.title, body: record.body });
    },
  });
})();
