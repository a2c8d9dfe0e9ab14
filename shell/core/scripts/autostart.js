(() => {
  const shell = window.__SHELL__;
  if (!shell || shell.autostart) return;
  // Where __SHELL__ exists, the core script found the internals.
  const invoke = /** @type {ShellInternals} */ (window.__SHELL_INTERNALS__).invoke;
  shell.autostart = Object.freeze({
    enable: () => invoke('plugin:autostart|enable'),
    disable: () => invoke('plugin:autostart|disable'),
    isEnabled: () => invoke('plugin:autostart|is_enabled'),
  });
})();
