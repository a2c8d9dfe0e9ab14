import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import {
  startHarness,
  settingsAnswer,
  syncStateAnswer,
  configuredSyncState,
  syncStatus,
  passSummary,
  statusOf,
  outDir,
} from "./harness.mjs";

const UNAVAILABLE = "the desktop shell's script interface is unavailable";
const SUB = "rgb(96, 94, 92)";
const GREEN = "rgb(16, 124, 65)";
const RED = "rgb(197, 15, 31)";

let h;
before(async () => (h = await startHarness()));
after(() => h.close());

async function openSync(answers, options = {}) {
  const p = await h.open({
    hash: "#settings",
    ...options,
    answers: { get_settings: { resolve: settingsAnswer() }, sync_get_state: { resolve: configuredSyncState() }, ...answers },
  });
  await p.waitForCall("sync_get_state");
  await p.settled();
  return p;
}

const cmds = async (p) => (await p.calls()).map((c) => c.cmd);
const lineColour = (p) => p.page.$eval("#sync-status-line", (n) => getComputedStyle(n).color);

test("the page listens to sync:status once, from the start", async () => {
  const p = await openSync({});
  assert.deepEqual(await p.page.evaluate(() => window.__fake.listeners.map((l) => l.event)), ["sync:status"]);
  await p.close();
});

test("a 'syncing' event costs no command; the following 'idle' event asks sync_get_state once", async () => {
  const p = await openSync({
    sync_get_state: [{ resolve: configuredSyncState() }, { resolve: configuredSyncState({ status: syncStatus("idle", "Idle — ↑5 ↓0") }) }],
  });
  const before = (await p.calls()).length;
  await p.emit("sync:status", syncStatus("syncing", "Scanning…"));
  assert.deepEqual(await statusOf(p.page, "sync-status-line"), { text: "Scanning…", shown: true, kind: "info" });
  assert.equal(await lineColour(p), SUB);
  await p.emit("sync:status", syncStatus("syncing", "Applying 5 change(s)…"));
  assert.equal((await statusOf(p.page, "sync-status-line")).text, "Applying 5 change(s)…");
  assert.equal((await p.calls()).length, before);

  await p.emit("sync:status", syncStatus("idle", "Idle — ↑5 ↓0", { lastSyncMs: 1765800000000, summary: passSummary({ uploaded: 5 }) }));
  assert.deepEqual(await statusOf(p.page, "sync-status-line"), { text: "Idle — ↑5 ↓0", shown: true, kind: "ok" });
  assert.equal(await lineColour(p), GREEN);
  await p.settled();
  assert.deepEqual((await cmds(p)).slice(before), ["sync_get_state"]);
  await p.close();
});

const refreshes = [
  { state: "error", message: "Error: PROPFIND : 503", kind: "error", colour: RED, refresh: true },
  { state: "paused", message: "Paused", kind: "info", colour: SUB, refresh: true },
  { state: "off", message: "Not set up", kind: null, colour: null, refresh: false },
];

for (const c of refreshes) {
  test(`an event of state ${c.state} ${c.refresh ? "refreshes the state, conflicts and the shown activity" : "only updates the line"}`, async () => {
    const status = syncStatus(c.state, c.message);
    const p = await openSync({
      sync_get_state: [{ resolve: configuredSyncState({ conflicts: 1 }) }, { resolve: configuredSyncState({ conflicts: 1, status }) }],
      sync_list_conflicts: { resolve: [{ path: "a.txt", conflictCopy: "a (conflict).txt", detectedMs: 0 }] },
      sync_get_activity: { resolve: [] },
    });
    await p.page.click("#sync-activity-btn");
    await p.settled();
    const before = (await p.calls()).length;
    await p.emit("sync:status", status);
    const line = await statusOf(p.page, "sync-status-line");
    if (c.kind) {
      assert.deepEqual(line, { text: c.message, shown: true, kind: c.kind });
      assert.equal(await lineColour(p), c.colour);
    } else {
      assert.equal(line.shown, false);
    }
    await p.settled();
    assert.deepEqual(await statusOf(p.page, "sync-status-line"), line);
    const sent = (await cmds(p)).slice(before);
    assert.deepEqual(sent.sort(), c.refresh ? ["sync_get_activity", "sync_get_state", "sync_list_conflicts"] : []);
    await p.close();
  });
}

test("a refresh that finds the sync gone closes options, activity and conflicts; a failed one keeps the view", async () => {
  const p = await openSync({
    sync_get_state: [
      { resolve: configuredSyncState({ conflicts: 1 }) },
      { reject: "state lock poisoned" },
      { resolve: syncStateAnswer() },
    ],
    sync_list_conflicts: { resolve: [{ path: "a.txt", conflictCopy: "a (conflict).txt", detectedMs: 0 }] },
    sync_get_activity: { resolve: [] },
  });
  await p.page.click("#sync-activity-btn");
  await p.page.click("#sync-options-btn");
  await p.settled();
  const shown = () =>
    p.page.evaluate(() =>
      ["sync-actions", "sync-conflicts", "sync-activity", "sync-options-panel", "sync-disconnect"].filter((id) => !document.getElementById(id).hidden),
    );
  assert.deepEqual(await shown(), ["sync-actions", "sync-conflicts", "sync-activity", "sync-options-panel", "sync-disconnect"]);

  await p.emit("sync:status", syncStatus("error", "Error: config.json: No such file or directory (os error 2)"));
  await p.settled();
  assert.deepEqual(await shown(), ["sync-actions", "sync-conflicts", "sync-activity", "sync-options-panel", "sync-disconnect"]);
  assert.equal((await statusOf(p.page, "sync-status-line")).text, "Error: config.json: No such file or directory (os error 2)");

  await p.emit("sync:status", syncStatus("error", "Error: config.json: No such file or directory (os error 2)"));
  await p.settled();
  assert.deepEqual(await shown(), []);
  assert.equal(await p.page.textContent("#sync-summary"), "Not set up");
  assert.equal(await p.page.getAttribute("#sync-activity-btn", "aria-expanded"), "false");
  assert.equal(await p.page.getAttribute("#sync-options-btn", "aria-expanded"), "false");
  assert.equal((await statusOf(p.page, "sync-status-line")).shown, false);
  await p.close();
});

test("events before any state leave the line alone, and the idle one brings the first state", async () => {
  const p = await openSync({ sync_get_state: [{ reject: "sync worker not started" }, { resolve: configuredSyncState() }] });
  const loadError = { text: "Could not load settings — sync worker not started", shown: true, kind: "error" };
  assert.deepEqual(await statusOf(p.page, "sync-status-line"), loadError);
  await p.emit("sync:status", syncStatus("syncing", "Syncing…"));
  assert.deepEqual(await statusOf(p.page, "sync-status-line"), loadError);
  await p.emit("sync:status", syncStatus("idle", "Idle — ↑2 ↓1"));
  await p.settled();
  assert.deepEqual(await statusOf(p.page, "sync-status-line"), { text: "Idle — ↑2 ↓1", shown: true, kind: "ok" });
  assert.equal(await p.page.textContent("#sync-summary"), "/home/ada/VantuDrive");
  await p.close();
});

test("Pause before any state has arrived does nothing", async () => {
  const p = await openSync({ sync_get_state: { reject: "sync worker not started" } });
  await p.page.evaluate(() => document.getElementById("sync-pause-btn").click());
  assert.deepEqual(await cmds(p), ["get_settings", "sync_get_state"]);
  assert.equal(await p.page.isEnabled("#sync-pause-btn"), true);
  await p.close();
});

test("Pause and Resume send the opposite of the rendered flag and render the answer", async () => {
  const paused = configuredSyncState({ paused: true, status: syncStatus("paused", "Paused") });
  const resumed = configuredSyncState({ status: syncStatus("idle", "Resuming…") });
  const p = await openSync({ sync_set_paused: [{ resolve: paused, held: true }, { resolve: resumed }] });
  await p.page.click("#sync-pause-btn");
  assert.equal(await p.page.isDisabled("#sync-pause-btn"), true);
  await p.page.evaluate(() => window.__fake.release("sync_set_paused"));
  await p.page.waitForFunction(() => document.getElementById("sync-pause-btn").getAttribute("aria-pressed") === "true");
  assert.equal((await p.page.textContent("#sync-pause-btn")).trim(), "Resume");
  assert.equal(await p.page.isEnabled("#sync-pause-btn"), true);
  assert.deepEqual(await statusOf(p.page, "sync-status-line"), { text: "Paused", shown: true, kind: "info" });
  await p.page.click("#sync-pause-btn");
  await p.page.waitForFunction(() => document.getElementById("sync-pause-btn").getAttribute("aria-pressed") === "false");
  assert.equal((await p.page.textContent("#sync-pause-btn")).trim(), "Pause");
  assert.deepEqual((await p.calls("sync_set_paused")).map((c) => c.args), [{ paused: true }, { paused: false }]);
  await p.close();
});

test("Sync now and Open folder leave the view to the status events", async () => {
  const p = await openSync({ sync_now: { resolve: null, held: true }, sync_open_folder: { resolve: null } });
  await p.page.click("#sync-now-btn");
  assert.equal(await p.page.isEnabled("#sync-now-btn"), true);
  await p.page.evaluate(() => window.__fake.release("sync_now"));
  await p.page.click("#sync-open-btn");
  await p.settled();
  assert.deepEqual((await cmds(p)).slice(2), ["sync_now", "sync_open_folder"]);
  assert.deepEqual(await statusOf(p.page, "sync-status-line"), { text: "Idle — ↑2 ↓1", shown: true, kind: "ok" });
  await p.close();
});

const failures = [
  {
    cmd: "sync_get_state",
    reason: "state lock poisoned",
    line: "sync-status-line",
    text: "Could not load settings",
    act: async () => {},
  },
  {
    cmd: "sync_set_config",
    reason: "server, email and local folder are required",
    line: "sync-form-status",
    text: "Could not connect",
    act: async (p) => {
      await p.page.click("#sync-setup-btn");
      await p.page.fill("#sync-dir", "");
      await p.page.click("#sync-connect");
    },
    idle: "sync-connect",
  },
  {
    cmd: "sync_disconnect",
    reason: "Permission denied (os error 13)",
    line: "sync-form-status",
    text: "Could not save setting",
    act: async (p) => {
      await p.page.click("#sync-setup-btn");
      await p.page.click("#sync-disconnect");
    },
    idle: "sync-disconnect",
  },
  {
    cmd: "sync_now",
    reason: "sending on a closed channel",
    line: "sync-status-line",
    text: "Could not connect",
    act: (p) => p.page.click("#sync-now-btn"),
    idle: "sync-now-btn",
  },
  {
    cmd: "sync_set_paused",
    reason: "sync is not set up",
    line: "sync-status-line",
    text: "Could not connect",
    act: (p) => p.page.click("#sync-pause-btn"),
    idle: "sync-pause-btn",
  },
  {
    cmd: "sync_set_options",
    reason: "No space left on device (os error 28)",
    line: "sync-options-status",
    text: "Could not save options",
    act: async (p) => {
      await p.page.click("#sync-options-btn");
      await p.page.click("#sync-options-save");
    },
    idle: "sync-options-save",
    stays: "sync-options-panel",
  },
  {
    cmd: "sync_resolve_conflict",
    reason: "no unresolved conflict for a.txt",
    line: "sync-status-line",
    text: "Could not resolve the conflict",
    state: configuredSyncState({ conflicts: 1 }),
    act: (p) => p.page.click("#sync-conflicts-list >> text=Keep both"),
    idle: "sync-conflicts-list button",
  },
];

for (const c of failures) {
  test(`a rejected ${c.cmd} shows its text, " — " and the service's message`, async () => {
    const answers = {
      [c.cmd]: { reject: c.reason },
      sync_list_conflicts: { resolve: [{ path: "a.txt", conflictCopy: "a (conflict).txt", detectedMs: 0 }] },
    };
    if (c.state) answers.sync_get_state = { resolve: c.state };
    const p = await openSync(answers);
    await c.act(p);
    await p.waitForCall(c.cmd);
    await p.settled();
    assert.deepEqual(await statusOf(p.page, c.line), { text: `${c.text} — ${c.reason}`, shown: true, kind: "error" });
    if (c.idle) {
      const disabled = await p.page.$$eval(`#${c.idle}`, (nodes) => nodes.filter((n) => n.disabled).length);
      assert.equal(disabled, 0, "no failure leaves a button disabled");
    }
    if (c.stays) assert.equal(await p.page.isVisible(`#${c.stays}`), true);
    assert.deepEqual(p.errors, []);
    await p.close();
  });
}

test("rejections of the quiet commands show nothing and keep what is shown", async () => {
  const rows = [{ path: "a.txt", conflictCopy: "a (conflict).txt", detectedMs: 0 }];
  const p = await openSync({
    sync_get_state: [
      { resolve: configuredSyncState({ conflicts: 1 }) },
      { reject: "state lock poisoned" },
      { resolve: configuredSyncState({ conflicts: 1 }) },
    ],
    sync_list_conflicts: [{ resolve: rows }, { reject: "Permission denied (os error 13)" }],
    sync_get_activity: [{ resolve: [{ tsMs: 0, kind: "upload", path: "a.txt" }] }, { reject: "sync is not set up" }],
    sync_open_folder: { reject: "sync is not set up" },
  });
  await p.page.click("#sync-activity-btn");
  await p.settled();
  const view = () =>
    p.page.evaluate(() => ({
      line: document.getElementById("sync-status-line").textContent,
      conflicts: document.getElementById("sync-conflicts-list").textContent,
      activity: document.getElementById("sync-activity-list").textContent,
      statuses: [...document.querySelectorAll(".status")].filter((n) => !n.hidden).map((n) => n.id),
    }));
  const shown = await view();
  await p.page.click("#sync-open-btn");
  // The first refresh fails; the second succeeds and reloads both lists, which fail.
  await p.emit("sync:status", syncStatus("idle", "Idle — ↑2 ↓1"));
  await p.settled();
  await p.emit("sync:status", syncStatus("idle", "Idle — ↑2 ↓1"));
  await p.settled();
  assert.deepEqual(await view(), shown);
  assert.deepEqual(shown.statuses, ["sync-status-line"]);
  assert.deepEqual(
    (await cmds(p)).filter((c) => c !== "get_settings").sort(),
    [
      "sync_get_activity",
      "sync_get_activity",
      "sync_get_state",
      "sync_get_state",
      "sync_get_state",
      "sync_list_conflicts",
      "sync_list_conflicts",
      "sync_open_folder",
    ],
  );
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("outside the shell the section shows the load failure and the set-up its own", async () => {
  const p = await h.open({ answers: null, hash: "#settings" });
  await p.page.waitForFunction(() => !document.getElementById("sync-status-line").hidden);
  assert.equal((await statusOf(p.page, "sync-status-line")).text, `Could not load settings — ${UNAVAILABLE}`);
  await p.page.click("#sync-setup-btn");
  await p.page.fill("#sync-server", "vantu.example.org");
  await p.page.click("#sync-connect");
  await p.page.waitForFunction(() => document.getElementById("sync-form-status").classList.contains("error"));
  assert.equal((await statusOf(p.page, "sync-form-status")).text, `Could not connect — ${UNAVAILABLE}`);
  assert.equal(await p.page.isEnabled("#sync-connect"), true);
  assert.deepEqual(p.errors, []);
  await p.close();
});

/** Buttons of the settings view that stick out of their group, which clips them. */
const clippedButtons = (p) =>
  p.page.evaluate(() =>
    [...document.querySelectorAll("#view-settings .group button")]
      .filter((b) => b.offsetParent !== null)
      .filter((b) => {
        const r = b.getBoundingClientRect();
        const g = b.closest(".group").getBoundingClientRect();
        return r.left < g.left || r.right > g.right;
      })
      .map((b) => b.id || b.textContent),
  );

for (const locale of ["en-US", "nl-NL", "de-DE", "fr-FR", "it-IT", "es-ES"]) {
  test(`every button of the section stays inside the narrow window in ${locale}`, async () => {
    const p = await openSync(
      {
        sync_get_state: { resolve: configuredSyncState({ conflicts: 1 }) },
        sync_list_conflicts: { resolve: [{ path: "a.txt", conflictCopy: "a (conflict).txt", detectedMs: 0 }] },
        sync_get_activity: { resolve: [] },
      },
      { locale },
    );
    await p.page.click("#sync-activity-btn");
    await p.page.click("#sync-setup-btn");
    assert.deepEqual(await clippedButtons(p), []);
    await p.page.click("#sync-options-btn");
    assert.deepEqual(await clippedButtons(p), []);
    await p.close();
  });
}

test("screenshots: configured, with a conflict, with the activity list; nothing overflows the window", async () => {
  await mkdir(outDir, { recursive: true });
  const now = Date.UTC(2025, 11, 15, 9, 30, 0);
  const p = await openSync(
    {
      sync_get_state: [
        { resolve: configuredSyncState() },
        { resolve: configuredSyncState({ conflicts: 1, status: syncStatus("idle", "Idle — ↑1 ↓0, 1 error(s)") }) },
      ],
      sync_list_conflicts: {
        resolve: [{ path: "Reports/2025/budget-final.xlsx", conflictCopy: "Reports/2025/budget-final (conflict).xlsx", detectedMs: now - 90000 }],
      },
      sync_get_activity: {
        resolve: [
          { tsMs: now - 20000, kind: "conflict", path: "Reports/2025/budget-final.xlsx" },
          { tsMs: now - 95000, kind: "upload", path: "Reports/2025/summary.docx" },
          { tsMs: now - 4000000, kind: "download", path: "Photos/Holidays/2025 — Dolomites/IMG_4711-panorama-stitched.jpg" },
          { tsMs: now - 5000000, kind: "mkdirLocal", path: "Photos/Holidays" },
          { tsMs: now - 90000000, kind: "error", detail: "PUT Videos/talk.mp4: 507" },
          { tsMs: now - 99000000, kind: "resolveKeepBoth", path: "notes.txt" },
        ],
      },
    },
    { now },
  );
  const fits = () =>
    p.page.evaluate(() => {
      const group = document.getElementById("sync-actions").getBoundingClientRect();
      const buttons = [...document.querySelectorAll("#sync-actions button")].map((b) => b.getBoundingClientRect());
      return {
        page: document.documentElement.scrollWidth <= document.documentElement.clientWidth,
        buttons: buttons.every((b) => b.left >= group.left && b.right <= group.right),
      };
    });
  const shot = async (name) => {
    await p.page.mouse.move(0, 0);
    await p.page.screenshot({ path: path.join(outDir, name), fullPage: true });
    assert.deepEqual(await fits(), { page: true, buttons: true }, name);
  };
  await shot("sync-configured.png");
  await p.emit("sync:status", syncStatus("idle", "Idle — ↑1 ↓0, 1 error(s)"));
  await p.page.waitForSelector("#sync-conflicts-list .conflict-item");
  await shot("sync-conflict.png");
  await p.page.click("#sync-activity-btn");
  await p.page.waitForSelector("#sync-activity-list .activity-item");
  await shot("sync-activity.png");
  for (const url of p.requests) assert.ok(url.startsWith(p.origin + "/"), url);
  assert.deepEqual(p.errors, []);
  await p.close();
});
