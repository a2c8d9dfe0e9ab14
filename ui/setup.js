// Setup view: the server address typed first, probed before the shell stores it.

import { $, $button, $input, delay, errText, invoke, setConnectBusy, setStatus, withDetail } from "./common.js";
import { t } from "./strings.js";

/**
 * @typedef {object} ProbeResult
 * @property {boolean} ok
 * @property {string} normalizedOrigin
 * @property {string} [error]
 */

const el = {
  setupForm: $("setup-form"),
  serverInput: $input("server-input"),
  setupStatus: $("setup-status"),
  connectBtn: $button("connect-btn"),
};

/**
 * Probes the typed address and, once the server is recognised, hands its origin to the shell,
 * which stores it and restarts; on success the last call never settles.
 * @param {HTMLInputElement} field
 * @param {HTMLButtonElement} button
 * @param {HTMLElement} line
 */
export async function connectTo(field, button, line) {
  const url = field.value.trim();
  if (url === "") {
    setStatus(line, t("invalidUrl"), "error");
    field.focus();
    return;
  }
  setConnectBusy(button, true);
  setStatus(line, t("connecting"), "info");
  try {
    /** @type {ProbeResult} */
    const probe = await invoke("probe_server", { url });
    if (!probe.ok) {
      setStatus(line, withDetail(t("connectError"), probe.error), "error");
      setConnectBusy(button, false);
      return;
    }
    setStatus(line, t("detected"), "ok");
    // Long enough for the success to be seen before the program restarts.
    await delay(450);
    await invoke("set_server_url", { url: probe.normalizedOrigin });
  } catch (err) {
    setStatus(line, withDetail(t("connectError"), errText(err)), "error");
    setConnectBusy(button, false);
  }
}

export function bindSetup() {
  el.setupForm.addEventListener("submit", (e) => {
    e.preventDefault();
    void connectTo(el.serverInput, el.connectBtn, el.setupStatus);
  });
}

export function focusSetup() {
  el.serverInput.focus();
}
