// Shared set-up of the page tests: the page's files served on 127.0.0.1, Debian's Chromium
// headless, and a fresh browser context per page with the fake shell injected first.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { chromium } from "playwright-core";

const uiDir = fileURLToPath(new URL("..", import.meta.url));
export const outDir = path.join(uiDir, "tests", "out");
const fakeShell = path.join(uiDir, "tests", "fake-shell.js");
const PAGE_MODULES = ["main.js", "strings.js", "common.js", "setup.js", "settings.js", "drive-sync.js"];
const PAGE_FILES = {
  "/index.html": "text/html; charset=utf-8",
  "/styles.css": "text/css; charset=utf-8",
  "/icon.svg": "image/svg+xml",
  ...Object.fromEntries(PAGE_MODULES.map((m) => [`/${m}`, "text/javascript; charset=utf-8"])),
};

function serve() {
  const server = createServer(async (req, res) => {
    const file = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    const type = PAGE_FILES[file];
    if (!type) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": type, "cache-control": "no-store" });
    res.end(await readFile(path.join(uiDir, file)));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

/** Starts the file server and the browser; call close() when done. */
export async function startHarness() {
  const server = await serve();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });

  /**
   * Opens the page. answers: the fake shell's script (null: no __SHELL__ at all); hash: the
   * address's hash; locale: the browser language; language: overrides navigator.language;
   * now: a fixed wall-clock time (Unix ms) for Date in the page, timers still running.
   */
  async function open({ answers = {}, hash = "", locale = "en-US", language, now } = {}) {
    const context = await browser.newContext({ locale, viewport: { width: 460, height: 640 } });
    if (now !== undefined) await context.clock.setFixedTime(now);
    const requests = [];
    context.on("request", (r) => requests.push(r.url()));
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e));
    if (language !== undefined) {
      await page.addInitScript((lang) => {
        Object.defineProperty(Navigator.prototype, "language", { get: () => lang });
      }, language);
    }
    if (answers !== null) {
      await page.addInitScript((a) => {
        window.__fakeAnswers = a;
      }, answers);
      await page.addInitScript({ path: fakeShell });
    }
    await page.goto(`${origin}/index.html${hash}`);
    await page.waitForFunction(() => document.querySelector("main:not([hidden])") !== null);
    // The tests read the page's state by name, as when it was one plain script: the names its
    // modules export are mirrored onto window, read live.
    await page.evaluate(async (modules) => {
      for (const file of modules) {
        const exports = await import(new URL(file, location.href).href);
        for (const name of Object.keys(exports)) {
          if (!(name in window)) Object.defineProperty(window, name, { get: () => exports[name] });
        }
      }
    }, PAGE_MODULES);
    return {
      page,
      requests,
      errors,
      origin,
      /** The calls recorded so far, optionally of one command. */
      calls: (cmd) =>
        page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd ?? null),
      /** Waits until every call made so far has been answered (held and pending ones never are). */
      settled: () => page.waitForFunction(() => window.__fake.calls.every((x) => x.answeredAt !== null)),
      /** Delivers a shell event to the page's listeners. */
      emit: (event, payload) => page.evaluate(([e, d]) => window.__fake.emit(e, d), [event, payload]),
      /** Replaces a command's scripted answer from now on. */
      answer: (cmd, spec) => page.evaluate(([c, s]) => (window.__fake.answers[c] = s), [cmd, spec]),
      /** Waits until the command has been called n times. */
      waitForCall: (cmd, n = 1) =>
        page.waitForFunction(
          ([c, k]) => window.__fake.calls.filter((x) => x.cmd === c).length >= k,
          [cmd, n],
        ),
      close: () => context.close(),
    };
  }

  return {
    open,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/** Answers of a stored server with every switch in a known state. */
export function settingsAnswer(overrides = {}) {
  return {
    autostart: false,
    canRegisterMailto: true,
    closeToTray: true,
    notifications: true,
    platform: "linux",
    serverUrl: "https://vantu.example.org",
    showBadge: false,
    startMinimized: false,
    version: "0.1.0",
    ...overrides,
  };
}

/** Text, visibility and kind of a status line. */
export function statusOf(page, id) {
  return page.evaluate((i) => {
    const line = document.getElementById(i);
    const kind = ["info", "ok", "error"].filter((k) => line.classList.contains(k));
    return { text: line.textContent, shown: !line.hidden, kind: kind.join(" ") };
  }, id);
}

/** What a connect button shows: disabled, spinner, label. */
export function buttonOf(page, id) {
  return page.evaluate((i) => {
    const b = document.getElementById(i);
    return {
      disabled: b.disabled,
      spinner: !b.querySelector(".spinner").hidden,
      label: b.querySelector(".btn-label").textContent,
    };
  }, id);
}

/** The summary of a finished pass, in the service's key order. */
export function passSummary(overrides = {}) {
  return {
    uploaded: 2,
    downloaded: 1,
    deletedLocal: 0,
    deletedRemote: 0,
    mkdirLocal: 0,
    mkdirRemote: 0,
    conflicts: 0,
    conflictCopies: [],
    errors: 0,
    ...overrides,
  };
}

/** A Drive sync status event's payload. */
export function syncStatus(state, message, overrides = {}) {
  return { state, message, lastSyncMs: null, summary: null, ...overrides };
}

/** sync_get_state without a configuration, as the service answers after a disconnect. */
export function syncStateAnswer(overrides = {}) {
  return {
    configured: false,
    serverUrl: "",
    email: "",
    localDir: "",
    remoteBase: "",
    intervalMs: 30000,
    excludes: [],
    uploadLimitKbps: 0,
    downloadLimitKbps: 0,
    paused: false,
    conflicts: 0,
    status: syncStatus("off", "Not set up"),
    ...overrides,
  };
}

/** sync_get_state of a configured Drive sync after a successful pass. */
export function configuredSyncState(overrides = {}) {
  return syncStateAnswer({
    configured: true,
    serverUrl: "https://vantu.example.org",
    email: "ada@example.org",
    localDir: "/home/ada/VantuDrive",
    remoteBase: "Projects",
    intervalMs: 60000,
    excludes: ["*.tmp", "node_modules"],
    uploadLimitKbps: 256,
    downloadLimitKbps: 0,
    status: syncStatus("idle", "Idle — ↑2 ↓1", { lastSyncMs: 1765800000000, summary: passSummary() }),
    ...overrides,
  });
}
