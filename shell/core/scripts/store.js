(() => {
  const shell = window.__SHELL__;
  if (!shell || shell.store) return;
  // Where __SHELL__ exists, the core script found the internals.
  const invoke = /** @type {ShellInternals} */ (window.__SHELL_INTERNALS__).invoke;
  shell.store = Object.freeze({
    get: (key) => invoke('plugin:store|get', { key }),
    set: (key, value) => invoke('plugin:store|set', { key, value }),
    has: (key) => invoke('plugin:store|has', { key }),
    delete: (key) => invoke('plugin:store|delete', { key }),
    keys: () => invoke('plugin:store|keys'),
    save: () => invoke('plugin:store|save'),
  });
})();
