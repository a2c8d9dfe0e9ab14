(() => {
  const shell = window.__SHELL__;
  if (!shell || shell.deepLink) return;
  // Where __SHELL__ exists, the core script found the internals.
  const invoke = /** @type {ShellInternals} */ (window.__SHELL_INTERNALS__).invoke;
  shell.deepLink = Object.freeze({
    getCurrent: () => invoke('plugin:deep-link|get_current'),
    register: (protocol) => invoke('plugin:deep-link|register', { protocol }),
    unregister: (protocol) => invoke('plugin:deep-link|unregister', { protocol }),
    isRegistered: (protocol) => invoke('plugin:deep-link|is_registered', { protocol }),
  });
})();
