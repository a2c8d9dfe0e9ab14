// Shell access and the element and status helpers every part of the page uses.

import { t } from "./strings.js";

/** @import { MsgKey } from "./strings.js" */

/** @typedef {"info" | "ok" | "error"} StatusKind */

/**
 * Calls a shell command. Outside the shell this rejects at once, so no call is ever a silent no-op.
 * @template T
 * @param {string} cmd
 * @param {Record<string, unknown>} [args]
 * @returns {Promise<T>}
 */
export function invoke(cmd, args) {
  const shell = window.__SHELL__;
  if (!shell) {
    return Promise.reject(new Error("the desktop shell's script interface is unavailable"));
  }
  return shell.core.invoke(cmd, args);
}

/**
 * @param {string} id
 * @returns {HTMLElement}
 */
export function $(id) {
  const node = document.getElementById(id);
  if (!node) throw new Error("missing #" + id);
  return node;
}

/**
 * @param {string} id
 * @returns {HTMLInputElement}
 */
export function $input(id) {
  const node = $(id);
  if (!(node instanceof HTMLInputElement)) throw new Error(id + " is not an input");
  return node;
}

/**
 * @param {string} id
 * @returns {HTMLButtonElement}
 */
export function $button(id) {
  const node = $(id);
  if (!(node instanceof HTMLButtonElement)) throw new Error(id + " is not a button");
  return node;
}

/**
 * @param {string} id
 * @returns {HTMLSelectElement}
 */
export function $select(id) {
  const node = $(id);
  if (!(node instanceof HTMLSelectElement)) throw new Error(id + " is not a select");
  return node;
}

/**
 * @param {string} id
 * @returns {HTMLTextAreaElement}
 */
export function $textarea(id) {
  const node = $(id);
  if (!(node instanceof HTMLTextAreaElement)) throw new Error(id + " is not a text area");
  return node;
}

/**
 * @param {unknown} err
 * @returns {string}
 */
export function errText(err) {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/**
 * @param {string} base
 * @param {unknown} detail
 * @returns {string}
 */
export function withDetail(base, detail) {
  return typeof detail === "string" && detail !== "" ? base + " — " + detail : base;
}

/**
 * @param {number} ms
 * @returns {Promise<void>}
 */
export function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * @param {HTMLElement} line
 * @param {string} text
 * @param {StatusKind} kind
 */
export function setStatus(line, text, kind) {
  line.textContent = text;
  line.classList.remove("info", "ok", "error");
  line.classList.add(kind);
  line.hidden = false;
}

/** @param {HTMLElement} line */
export function clearStatus(line) {
  line.hidden = true;
  line.textContent = "";
}

/**
 * @param {HTMLButtonElement} button
 * @param {boolean} busy
 * @param {MsgKey} [idleKey]
 */
export function setConnectBusy(button, busy, idleKey = "connect") {
  button.disabled = busy;
  const spinner = button.querySelector(".spinner");
  if (spinner instanceof HTMLElement) spinner.hidden = !busy;
  const label = button.querySelector(".btn-label");
  if (label) label.textContent = busy ? t("connecting") : t(idleKey);
}
