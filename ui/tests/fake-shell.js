// Scripted stand-in for the desktop shell's __SHELL__, injected before the page's own script.
// window.__fakeAnswers maps a command to its answer, or to a list of answers used in turn (the
// last one repeats): {resolve: value}, {reject: text} or {pending: true}; with held: true the
// answer waits until the test calls __fake.release(cmd). Unscripted commands
// reject, so a test never passes on a call it did not expect. Every call is recorded with the
// times it was made and answered. __fake.emit(event, payload) delivers an event to the page's
// listeners of that name at once, as the shell does.
(() => {
  const answers = window.__fakeAnswers || {};
  const calls = [];
  const listeners = [];
  const held = [];

  function nextAnswer(cmd) {
    const scripted = answers[cmd];
    if (Array.isArray(scripted)) return scripted.length > 1 ? scripted.shift() : scripted[0];
    return scripted || { reject: `no answer scripted for ${cmd}` };
  }

  function release(cmd) {
    const i = held.findIndex((h) => h.cmd === cmd);
    if (i < 0) throw new Error(`no held call of ${cmd}`);
    held.splice(i, 1)[0].settle();
  }

  let nextEventId = 0;
  function emit(event, payload) {
    for (const entry of listeners.filter((l) => l.event === event)) {
      entry.handler({ event, id: nextEventId++, payload: structuredClone(payload) });
    }
  }

  window.__fake = { calls, listeners, answers, release, emit };
  window.__SHELL__ = {
    core: {
      invoke(cmd, args) {
        const call = { cmd, args: args === undefined ? null : structuredClone(args), at: performance.now(), answeredAt: null };
        calls.push(call);
        const answer = nextAnswer(cmd);
        if (answer.pending) return new Promise(() => {});
        return new Promise((resolve, reject) => {
          const settle = () => {
            call.answeredAt = performance.now();
            if ("reject" in answer) reject(answer.reject);
            else resolve(structuredClone(answer.resolve));
          };
          if (answer.held) held.push({ cmd, settle });
          else setTimeout(settle);
        });
      },
    },
    event: {
      listen(event, handler) {
        const entry = { event, handler };
        listeners.push(entry);
        return Promise.resolve(() => listeners.splice(listeners.indexOf(entry), 1));
      },
    },
  };
})();
