(() => {
  const shell = window.__SHELL__;
  if (!shell || shell.windowState) return;
  // Where __SHELL__ exists, the core script found the internals.
  const invoke = /** @type {ShellInternals} */ (window.__SHELL_INTERNALS__).invoke;
  shell.windowState = Object.freeze({
    saveWindowState: (flags) => invoke('plugin:window-state|save_window_state', { flags }),
    restoreState: (label, flags) =>
      invoke('plugin:window-state|restore_state', { label, flags }),
    filename: () => invoke('plugin:window-state|filename'),
  });
})();
