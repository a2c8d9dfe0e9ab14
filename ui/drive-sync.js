// Drive sync section of the settings view: set-up form, status, conflicts, activity, options.

import {
  $,
  $button,
  $input,
  $select,
  $textarea,
  clearStatus,
  delay,
  errText,
  invoke,
  setConnectBusy,
  setStatus,
  withDetail,
} from "./common.js";
import { PAGE_LANG, t } from "./strings.js";

/** @import { StatusKind } from "./common.js" */
/** @import { MsgKey } from "./strings.js" */

/**
 * @typedef {object} SyncStatus
 * @property {"off" | "idle" | "syncing" | "paused" | "error"} state
 * @property {string} message
 */

/**
 * The Drive sync as the service shows it to the page; it never holds the password.
 * @typedef {object} SyncPublicState
 * @property {boolean} configured
 * @property {string} serverUrl
 * @property {string} email
 * @property {string} localDir
 * @property {string} remoteBase
 * @property {number} [intervalMs]
 * @property {string[]} excludes
 * @property {number} [uploadLimitKbps]
 * @property {number} [downloadLimitKbps]
 * @property {boolean} paused
 * @property {number} conflicts
 * @property {SyncStatus} status
 */

/**
 * @typedef {object} Conflict
 * @property {string} path
 * @property {string} conflictCopy
 * @property {number} detectedMs
 */

/**
 * @typedef {object} ActivityEntry
 * @property {number} tsMs
 * @property {string} kind
 * @property {string} [path]
 * @property {string} [detail]
 */

/** @typedef {"local" | "remote" | "both"} Resolution */

/** @type {Intl.RelativeTimeFormat | null} */
const RTF = (() => {
  try {
    return new Intl.RelativeTimeFormat(PAGE_LANG, { numeric: "auto" });
  } catch {
    return null;
  }
})();

/** @type {Record<string, { symbol: string, cls: string }>} */
const ACTIVITY_ICONS = {
  upload: { symbol: "↑", cls: "up" },
  download: { symbol: "↓", cls: "down" },
  deleteLocal: { symbol: "×", cls: "del" },
  deleteRemote: { symbol: "×", cls: "del" },
  mkdirLocal: { symbol: "+", cls: "del" },
  mkdirRemote: { symbol: "+", cls: "del" },
  conflict: { symbol: "⚠", cls: "warn" },
  error: { symbol: "!", cls: "err" },
  resolveKeepLocal: { symbol: "✓", cls: "down" },
  resolveKeepRemote: { symbol: "✓", cls: "down" },
  resolveKeepBoth: { symbol: "✓", cls: "down" },
};

/** The resolve buttons of a conflict row, in order, and the resolution each sends. */
/** @type {readonly [MsgKey, Resolution][]} */
const RESOLVE_BUTTONS = [
  ["syncKeepLocal", "local"],
  ["syncKeepRemote", "remote"],
  ["syncKeepBoth", "both"],
];

/**
 * The Drive sync state last rendered; null until the first one arrives.
 * @type {SyncPublicState | null}
 */
export let syncState = null;

const el = {
  syncTitle: $("sync-title"),
  syncSummary: $("sync-summary"),
  syncSetupBtn: $button("sync-setup-btn"),
  syncStatusLine: $("sync-status-line"),
  syncActions: $("sync-actions"),
  syncNowBtn: $button("sync-now-btn"),
  syncPauseBtn: $button("sync-pause-btn"),
  syncOpenBtn: $button("sync-open-btn"),
  syncOptionsBtn: $button("sync-options-btn"),
  syncActivityBtn: $button("sync-activity-btn"),
  syncConflicts: $("sync-conflicts"),
  syncConflictsCount: $("sync-conflicts-count"),
  syncConflictsList: $("sync-conflicts-list"),
  syncActivity: $("sync-activity"),
  syncActivityEmpty: $("sync-activity-empty"),
  syncActivityList: $("sync-activity-list"),
  syncOptionsPanel: $("sync-options-panel"),
  syncOptionsForm: $("sync-options-form"),
  syncInterval: $select("sync-interval"),
  syncExcludes: $textarea("sync-excludes"),
  syncUpLimit: $input("sync-up-limit"),
  syncDownLimit: $input("sync-down-limit"),
  syncOptionsStatus: $("sync-options-status"),
  syncOptionsSave: $button("sync-options-save"),
  syncOptionsCancel: $button("sync-options-cancel"),
  syncPanel: $("sync-panel"),
  syncForm: $("sync-form"),
  syncServer: $input("sync-server"),
  syncEmail: $input("sync-email"),
  syncPassword: $input("sync-password"),
  syncDir: $input("sync-dir"),
  syncRemoteBase: $input("sync-remote-base"),
  syncFormStatus: $("sync-form-status"),
  syncConnect: $button("sync-connect"),
  syncCancel: $button("sync-cancel"),
  syncDisconnect: $button("sync-disconnect"),
};

/**
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {string} cls
 * @param {string} [text] put in as plain text
 * @returns {HTMLElementTagNameMap[K]}
 */
function make(tag, cls, text = "") {
  const node = document.createElement(tag);
  node.className = cls;
  node.textContent = text;
  return node;
}

/**
 * An instant as the web view's relative time in the page's language; empty for 0 or none.
 * @param {number | undefined} instant Unix milliseconds
 * @returns {string}
 */
function relTime(instant) {
  if (!instant) return "";
  // Math.round takes halves towards positive infinity, as every rounding below must.
  const seconds = Math.round((instant - Date.now()) / 1000);
  if (!RTF) return new Date(instant).toLocaleString(PAGE_LANG);
  if (Math.abs(seconds) < 60) return RTF.format(seconds, "second");
  const minutes = Math.round(seconds / 60);
  if (Math.abs(minutes) < 60) return RTF.format(minutes, "minute");
  const hours = Math.round(minutes / 60);
  if (Math.abs(hours) < 24) return RTF.format(hours, "hour");
  return RTF.format(Math.round(hours / 24), "day");
}

/**
 * @param {string} kind
 * @returns {{ symbol: string, cls: string }}
 */
function activityIcon(kind) {
  return Object.hasOwn(ACTIVITY_ICONS, kind) ? ACTIVITY_ICONS[kind] : { symbol: "•", cls: "del" };
}

/**
 * @param {SyncStatus} status
 * @param {boolean} configured
 */
function renderSyncStatus(status, configured) {
  if (!configured || status.state === "off") {
    clearStatus(el.syncStatusLine);
    return;
  }
  /** @type {StatusKind} */
  let kind = "ok";
  if (status.state === "error") kind = "error";
  else if (status.state === "syncing" || status.state === "paused") kind = "info";
  setStatus(el.syncStatusLine, status.message, kind);
}

/** @param {boolean} paused */
function updatePauseButton(paused) {
  el.syncPauseBtn.textContent = t(paused ? "syncResume" : "syncPause");
  el.syncPauseBtn.setAttribute("aria-pressed", paused ? "true" : "false");
}

/** @param {SyncPublicState} state */
function renderSync(state) {
  syncState = state;
  if (state.configured) {
    el.syncSummary.textContent = state.localDir;
    el.syncSummary.classList.remove("muted");
    el.syncSetupBtn.textContent = t("change");
    el.syncActions.hidden = false;
    el.syncDisconnect.hidden = false;
    updatePauseButton(state.paused);
    renderConflictBadge(state.conflicts);
  } else {
    el.syncSummary.textContent = t("syncNotConfigured");
    el.syncSummary.classList.add("muted");
    el.syncSetupBtn.textContent = t("syncSetup");
    el.syncActions.hidden = true;
    el.syncDisconnect.hidden = true;
    updatePauseButton(state.paused);
    renderConflictBadge(0);
    setActivityShown(false);
    closeOptionsPanel();
  }
  renderSyncStatus(state.status, state.configured);
}

/** Shows the service's Drive sync state, or why it could not be read. */
export async function loadSyncSection() {
  try {
    /** @type {SyncPublicState} */
    const state = await invoke("sync_get_state");
    renderSync(state);
  } catch (err) {
    setStatus(el.syncStatusLine, withDetail(t("loadError"), errText(err)), "error");
  }
}

/** @param {number} count */
function renderConflictBadge(count) {
  el.syncConflictsCount.textContent = String(count);
  if (count > 0) {
    el.syncConflicts.hidden = false;
    void loadConflicts();
  } else {
    el.syncConflicts.hidden = true;
    redrawConflicts([]);
  }
}

async function loadConflicts() {
  try {
    /** @type {Conflict[]} */
    const list = await invoke("sync_list_conflicts");
    redrawConflicts(list);
  } catch {
    // The rows shown stay.
  }
}

/**
 * The conflict button that has the focus: its conflict, its place in the row, the row's place.
 * @typedef {object} ConflictFocus
 * @property {string} path
 * @property {number} button
 * @property {number} row
 */

/** @returns {ConflictFocus | null} */
function conflictFocus() {
  const active = document.activeElement;
  if (!(active instanceof HTMLButtonElement) || !el.syncConflictsList.contains(active)) return null;
  const row = active.closest(".conflict-item");
  if (!(row instanceof HTMLElement)) return null;
  return {
    path: row.dataset.path ?? "",
    button: [...row.querySelectorAll("button")].indexOf(active),
    row: [...el.syncConflictsList.children].indexOf(row),
  };
}

/**
 * Focuses the first button of the row now at index, or the section's title when there is none.
 * @param {number} index
 */
function focusConflictAt(index) {
  const next = el.syncConflictsList.children[index]?.querySelector("button");
  (next ?? el.syncTitle).focus();
}

/**
 * Draws the list anew with the focus on the button it was on while that conflict is listed,
 * and moved on as after a resolution when it is gone: the user's next key acts on what they chose.
 * @param {Conflict[]} list
 */
function redrawConflicts(list) {
  const focus = conflictFocus();
  renderConflictItems(list);
  if (!focus) return;
  const row = [...el.syncConflictsList.children].find(
    (r) => r instanceof HTMLElement && r.dataset.path === focus.path,
  );
  const same = row?.querySelectorAll("button")[focus.button];
  if (same) same.focus();
  else focusConflictAt(focus.row);
}

/**
 * Brings a form's answer or an opened panel into view when it is below the fold of the small
 * window.
 * @param {HTMLElement} node
 */
function revealAnswer(node) {
  node.scrollIntoView({ block: "nearest" });
}

/** The section's head after a form closed: the status line when shown, else the summary. */
function revealSyncHead() {
  revealAnswer(el.syncStatusLine.hidden ? el.syncSummary : el.syncStatusLine);
}

/** @param {Conflict[]} list */
function renderConflictItems(list) {
  el.syncConflictsList.replaceChildren();
  for (const conflict of list) {
    const actions = make("div", "conflict-actions");
    for (const [key, resolution] of RESOLVE_BUTTONS) {
      const button = make("button", "btn btn-ghost btn-sm", t(key));
      button.type = "button";
      // A click of detail 0 came from the keyboard (Enter or Space).
      button.addEventListener("click", (e) => void resolveConflict(conflict.path, resolution, button, e.detail === 0));
      actions.append(button);
    }
    const row = make("li", "conflict-item");
    row.dataset.path = conflict.path;
    row.append(
      make("div", "conflict-path", conflict.path),
      make("div", "conflict-when", relTime(conflict.detectedMs)),
      actions,
    );
    el.syncConflictsList.append(row);
  }
}

/**
 * @param {string} path
 * @param {Resolution} resolution
 * @param {HTMLButtonElement} button the clicked one; its row's buttons wait for the answer
 * @param {boolean} byKeyboard the focus then moves on with the answer, as the row goes
 */
async function resolveConflict(path, resolution, button, byKeyboard) {
  const row = button.closest(".conflict-item");
  const rowButtons = row?.querySelectorAll("button") ?? [];
  const index = row ? [...el.syncConflictsList.children].indexOf(row) : -1;
  for (const b of rowButtons) b.disabled = true;
  try {
    /** @type {Conflict[]} */
    const remaining = await invoke("sync_resolve_conflict", { path, resolution });
    // Moved only when it has not gone elsewhere meanwhile; the rebuild drops the row it was in.
    const focusLeft = document.activeElement === document.body || row?.contains(document.activeElement);
    renderConflictItems(remaining);
    el.syncConflictsCount.textContent = String(remaining.length);
    if (remaining.length === 0) el.syncConflicts.hidden = true;
    if (byKeyboard && focusLeft) focusConflictAt(index);
    if (syncState) syncState.conflicts = remaining.length;
    if (!el.syncActivity.hidden) void loadActivity();
  } catch (err) {
    for (const b of rowButtons) b.disabled = false;
    setStatus(el.syncStatusLine, withDetail(t("syncResolveError"), errText(err)), "error");
  }
}

/** @param {boolean} shown */
function setActivityShown(shown) {
  el.syncActivity.hidden = !shown;
  el.syncActivityBtn.setAttribute("aria-expanded", shown ? "true" : "false");
}

function toggleActivity() {
  const show = Boolean(el.syncActivity.hidden);
  setActivityShown(show);
  if (show) void loadActivity();
}

async function loadActivity() {
  try {
    /** @type {ActivityEntry[]} */
    const log = await invoke("sync_get_activity", { limit: 100 });
    renderActivity(log);
  } catch {
    // The rows shown stay.
  }
}

/** @param {ActivityEntry[]} log newest first */
function renderActivity(log) {
  el.syncActivityList.replaceChildren();
  el.syncActivityEmpty.hidden = log.length !== 0;
  for (const entry of log) {
    const icon = activityIcon(entry.kind);
    const symbol = make("span", "activity-icon " + icon.cls, icon.symbol);
    symbol.setAttribute("aria-hidden", "true");
    const text = entry.path || entry.detail || entry.kind;
    const label = make("span", "activity-path", text);
    label.title = text;
    const row = make("li", "activity-item");
    row.append(symbol, label, make("span", "activity-time", relTime(entry.tsMs)));
    el.syncActivityList.append(row);
  }
}

/**
 * Selects the option of value, adding one labelled in whole seconds when none has it.
 * @param {HTMLSelectElement} select
 * @param {number} value
 */
function setSelectValue(select, value) {
  const text = String(value);
  if (![...select.options].some((option) => option.value === text)) {
    select.append(new Option(Math.round(value / 1000) + "s", text));
  }
  select.value = text;
}

function openOptionsPanel() {
  closeSyncPanel();
  el.syncOptionsPanel.hidden = false;
  el.syncOptionsBtn.setAttribute("aria-expanded", "true");
  if (syncState) {
    setSelectValue(el.syncInterval, syncState.intervalMs || 30000);
    el.syncExcludes.value = syncState.excludes.join("\n");
    el.syncUpLimit.value = String(syncState.uploadLimitKbps ?? 0);
    el.syncDownLimit.value = String(syncState.downloadLimitKbps ?? 0);
  }
  clearStatus(el.syncOptionsStatus);
  // Below an expanded activity list it would open out of sight.
  revealAnswer(el.syncOptionsPanel);
}

function closeOptionsPanel() {
  el.syncOptionsPanel.hidden = true;
  el.syncOptionsBtn.setAttribute("aria-expanded", "false");
  clearStatus(el.syncOptionsStatus);
}

/**
 * A limit field in whole KB/s: 0 when empty, negative or not a finite number.
 * @param {HTMLInputElement} field
 * @returns {number}
 */
function limitOf(field) {
  const value = Number(field.value.trim());
  return Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

async function submitOptions() {
  const intervalMs = Number(el.syncInterval.value) || 30000;
  const excludes = el.syncExcludes.value
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
  el.syncOptionsSave.disabled = true;
  try {
    /** @type {SyncPublicState} */
    const state = await invoke("sync_set_options", {
      intervalMs,
      excludes,
      uploadLimitKbps: limitOf(el.syncUpLimit),
      downloadLimitKbps: limitOf(el.syncDownLimit),
    });
    renderSync(state);
    setStatus(el.syncOptionsStatus, t("syncOptionsSaved"), "ok");
    revealAnswer(el.syncOptionsStatus);
    // Long enough for "Saved" to be seen before the panel goes.
    await delay(600);
    closeOptionsPanel();
  } catch (err) {
    setStatus(el.syncOptionsStatus, withDetail(t("syncOptionsError"), errText(err)), "error");
    revealAnswer(el.syncOptionsStatus);
  } finally {
    el.syncOptionsSave.disabled = false;
  }
}

/** @param {string | null} storedServer the desktop's server, offered when the sync has none */
function openSyncPanel(storedServer) {
  closeOptionsPanel();
  el.syncPanel.hidden = false;
  el.syncSetupBtn.setAttribute("aria-expanded", "true");
  el.syncServer.value = syncState?.serverUrl || storedServer || "";
  el.syncEmail.value = syncState?.email ?? "";
  el.syncDir.value = syncState?.localDir ?? "";
  el.syncRemoteBase.value = syncState?.remoteBase ?? "";
  // The password is write-only: the service never reports it, so it is never prefilled.
  el.syncPassword.value = "";
  clearStatus(el.syncFormStatus);
  setConnectBusy(el.syncConnect, false, "syncConnect");
  (syncState?.configured ? el.syncDir : el.syncServer).focus();
}

function closeSyncPanel() {
  el.syncPanel.hidden = true;
  el.syncSetupBtn.setAttribute("aria-expanded", "false");
  el.syncPassword.value = "";
  clearStatus(el.syncFormStatus);
  setConnectBusy(el.syncConnect, false, "syncConnect");
}

async function submitSync() {
  /** @type {Record<string, string>} */
  const args = {
    serverUrl: el.syncServer.value.trim(),
    email: el.syncEmail.value.trim(),
    localDir: el.syncDir.value.trim(),
    remoteBase: el.syncRemoteBase.value.trim(),
  };
  // Sent exactly as typed; left empty, the service keeps the stored one.
  if (el.syncPassword.value !== "") args.password = el.syncPassword.value;
  setConnectBusy(el.syncConnect, true, "syncConnect");
  setStatus(el.syncFormStatus, t("connecting"), "info");
  try {
    /** @type {SyncPublicState} */
    const state = await invoke("sync_set_config", args);
    renderSync(state);
    closeSyncPanel();
    revealSyncHead();
  } catch (err) {
    setStatus(el.syncFormStatus, withDetail(t("syncConnectError"), errText(err)), "error");
    setConnectBusy(el.syncConnect, false, "syncConnect");
    revealAnswer(el.syncFormStatus);
  }
}

async function refreshSyncData() {
  try {
    /** @type {SyncPublicState} */
    const state = await invoke("sync_get_state");
    renderSync(state);
    if (!el.syncActivity.hidden) void loadActivity();
  } catch {
    // What is shown stays.
  }
}

/** @param {ShellEvent<SyncStatus>} event */
function onSyncStatus(event) {
  const status = event.payload;
  if (syncState) {
    syncState.status = status;
    renderSyncStatus(status, syncState.configured);
  }
  // Progress during a pass ("syncing") costs no command; its end brings the counts.
  if (status.state === "idle" || status.state === "error" || status.state === "paused") {
    void refreshSyncData();
  }
}

/** @param {() => string | null} storedServer the desktop's server as the settings view last showed it */
export function bindSync(storedServer) {
  el.syncSetupBtn.addEventListener("click", () => {
    if (el.syncPanel.hidden) openSyncPanel(storedServer());
    else closeSyncPanel();
  });
  el.syncCancel.addEventListener("click", closeSyncPanel);
  el.syncForm.addEventListener("submit", (e) => {
    e.preventDefault();
    void submitSync();
  });

  el.syncOptionsBtn.addEventListener("click", () => {
    if (el.syncOptionsPanel.hidden) openOptionsPanel();
    else closeOptionsPanel();
  });
  el.syncOptionsCancel.addEventListener("click", closeOptionsPanel);
  el.syncOptionsForm.addEventListener("submit", (e) => {
    e.preventDefault();
    void submitOptions();
  });

  el.syncDisconnect.addEventListener("click", async () => {
    el.syncDisconnect.disabled = true;
    try {
      /** @type {SyncPublicState} */
      const state = await invoke("sync_disconnect");
      renderSync(state);
      closeSyncPanel();
      revealSyncHead();
    } catch (err) {
      setStatus(el.syncFormStatus, withDetail(t("saveError"), errText(err)), "error");
      revealAnswer(el.syncFormStatus);
    } finally {
      el.syncDisconnect.disabled = false;
    }
  });

  // The pass reports through status events, so the answer itself is not used.
  el.syncNowBtn.addEventListener("click", () => {
    invoke("sync_now").catch((err) => {
      setStatus(el.syncStatusLine, withDetail(t("syncConnectError"), errText(err)), "error");
    });
  });

  el.syncOpenBtn.addEventListener("click", () => {
    invoke("sync_open_folder").catch(() => {});
  });

  el.syncPauseBtn.addEventListener("click", async () => {
    if (!syncState) return;
    el.syncPauseBtn.disabled = true;
    try {
      /** @type {SyncPublicState} */
      const state = await invoke("sync_set_paused", { paused: !syncState.paused });
      renderSync(state);
    } catch (err) {
      setStatus(el.syncStatusLine, withDetail(t("syncConnectError"), errText(err)), "error");
    } finally {
      el.syncPauseBtn.disabled = false;
    }
  });

  el.syncActivityBtn.addEventListener("click", toggleActivity);

  const shell = window.__SHELL__;
  if (shell) void shell.event.listen("sync:status", onSyncStatus);
}
