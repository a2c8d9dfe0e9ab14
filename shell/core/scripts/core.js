(() => {
  const internals = window.__SHELL_INTERNALS__;
  if (!internals || typeof internals.transport !== 'function' || window.__SHELL__) return;
  const listeners = new Map();
  /** @type {ShellInternals['invoke']} */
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
  /** @type {ShellInternals['dispatch']} */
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
  /** @type {ShellGlobal['event']['listen']} */
  const listen = (event, handler) =>
    invoke('plugin:event|listen', { event }).then((id) => {
      listeners.set(id, handler);
      return () => {
        listeners.delete(id);
        return invoke('plugin:event|unlisten', { event, eventId: id });
      };
    });
  /** @param {unknown} value */
  const fixed = (value) => ({ value, writable: false, enumerable: true, configurable: false });
  Object.defineProperty(internals, 'invoke', fixed(invoke));
  Object.defineProperty(internals, 'dispatch', fixed(dispatch));
  Object.defineProperty(window, '__SHELL__', {
    value: /** @satisfies {ShellGlobal} */ ({
      core: Object.freeze({ invoke }),
      event: Object.freeze(/** @type {ShellEventMembers} */ ({
        listen,
        emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
        emitTo: (target, event, payload) =>
          invoke('plugin:event|emit_to', { target, event, payload }),
      })),
    }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
