(() => {
  const shell = window.__SHELL__;
  if (!shell || shell.opener) return;
  // Where __SHELL__ exists, the core script found the internals.
  const invoke = /** @type {ShellInternals} */ (window.__SHELL_INTERNALS__).invoke;
  shell.opener = Object.freeze({
    openUrl: (url) => invoke('plugin:opener|open_url', { url }),
    openPath: (path) => invoke('plugin:opener|open_path', { path }),
    revealItemInDir: (path) => invoke('plugin:opener|reveal_item_in_dir', { path }),
  });
})();
