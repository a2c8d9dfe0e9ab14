// Settings view: the stored server, the desktop switches, the mail handler and the version.

import { $, $button, $input, clearStatus, errText, invoke, setConnectBusy, setStatus, withDetail } from "./common.js";
import { loadSyncSection } from "./drive-sync.js";
import { connectTo } from "./setup.js";
import { t } from "./strings.js";

/**
 * @typedef {object} DesktopSettings
 * @property {string | null} serverUrl
 * @property {boolean} closeToTray
 * @property {boolean} startMinimized
 * @property {boolean} showBadge
 * @property {boolean} notifications
 * @property {boolean} autostart
 * @property {string} version
 * @property {string} platform
 * @property {boolean} canRegisterMailto
 */

/**
 * @typedef {object} MailtoResult
 * @property {boolean} ok
 * @property {string} [error]
 */

/** @typedef {"closeToTray" | "startMinimized" | "showBadge" | "notifications"} ToggleKey */

/** @type {readonly ToggleKey[]} */
const TOGGLE_KEYS = ["closeToTray", "startMinimized", "showBadge", "notifications"];

/**
 * The server origin last shown in the server row; null when none is stored.
 * @type {string | null}
 */
let currentServer = null;

const el = {
  settingsStatus: $("settings-status"),
  serverCurrent: $("server-current"),
  changeBtn: $button("change-btn"),
  changePanel: $("change-panel"),
  changeForm: $("change-form"),
  changeInput: $input("change-input"),
  changeStatus: $("change-status"),
  changeConnect: $button("change-connect"),
  changeCancel: $button("change-cancel"),
  disconnectBtn: $button("disconnect-btn"),
  /** @type {Record<ToggleKey, HTMLInputElement>} */
  toggles: {
    closeToTray: $input("toggle-closeToTray"),
    startMinimized: $input("toggle-startMinimized"),
    showBadge: $input("toggle-showBadge"),
    notifications: $input("toggle-notifications"),
  },
  toggleAutostart: $input("toggle-autostart"),
  mailtoSection: $("mailto-section"),
  mailtoBtn: $button("mailto-btn"),
  mailtoStatus: $("mailto-status"),
  aboutVersion: $("about-version"),
  aboutPlatform: $("about-platform"),
};

/** @returns {string | null} the server origin last shown in the server row */
export function shownServer() {
  return currentServer;
}

/** @param {string | null} origin */
function setServerRow(origin) {
  currentServer = origin;
  el.serverCurrent.textContent = origin ?? t("notConfigured");
  el.serverCurrent.classList.toggle("muted", origin === null);
  el.disconnectBtn.hidden = origin === null;
}

export async function loadSettings() {
  clearStatus(el.settingsStatus);
  try {
    /** @type {DesktopSettings} */
    const settings = await invoke("get_settings");
    setServerRow(settings.serverUrl ?? null);
    for (const key of TOGGLE_KEYS) el.toggles[key].checked = settings[key];
    el.toggleAutostart.checked = settings.autostart;
    el.mailtoSection.hidden = settings.canRegisterMailto !== true;
    el.aboutVersion.textContent = settings.version;
    el.aboutPlatform.textContent = settings.platform;
  } catch (err) {
    setStatus(el.settingsStatus, withDetail(t("loadError"), errText(err)), "error");
  }
  await loadSyncSection();
}

function openChangePanel() {
  el.changePanel.hidden = false;
  el.changeBtn.setAttribute("aria-expanded", "true");
  el.changeInput.value = currentServer ?? "";
  clearStatus(el.changeStatus);
  setConnectBusy(el.changeConnect, false);
  el.changeInput.focus();
}

function closeChangePanel() {
  el.changePanel.hidden = true;
  el.changeBtn.setAttribute("aria-expanded", "false");
  clearStatus(el.changeStatus);
  setConnectBusy(el.changeConnect, false);
}

/**
 * @param {HTMLInputElement} box
 * @param {(on: boolean) => Promise<boolean>} save the state the switch ends in
 */
function bindSwitch(box, save) {
  box.addEventListener("change", () => {
    const wanted = box.checked;
    save(wanted).then(
      (state) => {
        box.checked = state;
        clearStatus(el.settingsStatus);
      },
      (err) => {
        box.checked = !wanted;
        setStatus(el.settingsStatus, withDetail(t("saveError"), errText(err)), "error");
      },
    );
  });
}

export function bindSettings() {
  el.changeBtn.addEventListener("click", () => {
    if (el.changePanel.hidden) openChangePanel();
    else closeChangePanel();
  });
  el.changeCancel.addEventListener("click", closeChangePanel);
  el.changeForm.addEventListener("submit", (e) => {
    e.preventDefault();
    void connectTo(el.changeInput, el.changeConnect, el.changeStatus);
  });

  el.disconnectBtn.addEventListener("click", () => {
    el.disconnectBtn.disabled = true;
    // On success the shell restarts onto the setup view and the call never settles.
    invoke("clear_server").catch((err) => {
      el.disconnectBtn.disabled = false;
      setStatus(el.changeStatus, withDetail(t("saveError"), errText(err)), "error");
    });
  });

  for (const key of TOGGLE_KEYS) {
    bindSwitch(el.toggles[key], (on) => invoke("set_settings", { [key]: on }).then(() => on));
  }
  // The shell's state after the change wins over what was clicked.
  bindSwitch(el.toggleAutostart, (on) => invoke("set_autostart", { enabled: on }));

  el.mailtoBtn.addEventListener("click", async () => {
    el.mailtoBtn.disabled = true;
    clearStatus(el.mailtoStatus);
    try {
      /** @type {MailtoResult} */
      const answer = await invoke("register_mailto");
      if (answer.ok) setStatus(el.mailtoStatus, t("mailtoDone"), "ok");
      else setStatus(el.mailtoStatus, withDetail(t("mailtoError"), answer.error), "error");
    } catch (err) {
      setStatus(el.mailtoStatus, withDetail(t("mailtoError"), errText(err)), "error");
    } finally {
      el.mailtoBtn.disabled = false;
    }
  });
}
