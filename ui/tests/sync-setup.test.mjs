import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  startHarness,
  settingsAnswer,
  syncStateAnswer,
  configuredSyncState,
  syncStatus,
  statusOf,
  buttonOf,
} from "./harness.mjs";

let h;
before(async () => (h = await startHarness()));
after(() => h.close());

/** Opens the settings view with the given answers and waits until its load has settled. */
async function openSync(answers, options = {}) {
  const p = await h.open({
    hash: "#settings",
    ...options,
    answers: { get_settings: { resolve: settingsAnswer() }, sync_get_state: { resolve: syncStateAnswer() }, ...answers },
  });
  await p.waitForCall("sync_get_state");
  await p.settled();
  return p;
}

/** What the section's head shows. */
const sectionOf = (p) =>
  p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const line = $("sync-status-line");
    return {
      summary: $("sync-summary").textContent,
      muted: $("sync-summary").classList.contains("muted"),
      setup: $("sync-setup-btn").textContent.trim(),
      actions: !$("sync-actions").hidden,
      disconnect: !$("sync-disconnect").hidden,
      pause: $("sync-pause-btn").textContent.trim(),
      pressed: $("sync-pause-btn").getAttribute("aria-pressed"),
      line: line.hidden ? null : { text: line.textContent, kind: ["info", "ok", "error"].find((k) => line.classList.contains(k)) },
    };
  });

const renders = [
  {
    name: "not configured",
    state: syncStateAnswer(),
    want: { summary: "Not set up", muted: true, setup: "Set up", actions: false, disconnect: false, pause: "Pause", pressed: "false", line: null },
  },
  {
    name: "configured and idle",
    state: configuredSyncState(),
    want: {
      summary: "/home/ada/VantuDrive",
      muted: false,
      setup: "Change",
      actions: true,
      disconnect: true,
      pause: "Pause",
      pressed: "false",
      line: { text: "Idle — ↑2 ↓1", kind: "ok" },
    },
  },
  {
    name: "configured and paused",
    state: configuredSyncState({ paused: true, status: syncStatus("paused", "Paused") }),
    want: {
      summary: "/home/ada/VantuDrive",
      muted: false,
      setup: "Change",
      actions: true,
      disconnect: true,
      pause: "Resume",
      pressed: "true",
      line: { text: "Paused", kind: "info" },
    },
  },
  {
    name: "configured after a failed pass",
    state: configuredSyncState({ status: syncStatus("error", "Error: PROPFIND : 401") }),
    want: {
      summary: "/home/ada/VantuDrive",
      muted: false,
      setup: "Change",
      actions: true,
      disconnect: true,
      pause: "Pause",
      pressed: "false",
      line: { text: "Error: PROPFIND : 401", kind: "error" },
    },
  },
  {
    name: "configured, the status left at off",
    state: configuredSyncState({ status: syncStatus("off", "Not set up") }),
    want: {
      summary: "/home/ada/VantuDrive",
      muted: false,
      setup: "Change",
      actions: true,
      disconnect: true,
      pause: "Pause",
      pressed: "false",
      line: null,
    },
  },
];

for (const c of renders) {
  test(`a state ${c.name} renders the section head`, async () => {
    const p = await openSync({ sync_get_state: { resolve: c.state } });
    assert.deepEqual(await sectionOf(p), c.want);
    assert.equal(await p.page.isHidden("#sync-conflicts"), true);
    assert.equal(await p.page.isHidden("#sync-activity"), true);
    assert.deepEqual((await p.calls()).map((x) => x.cmd), ["get_settings", "sync_get_state"]);
    await p.close();
  });
}

test("texts from the service are put in as plain text", async () => {
  const p = await openSync({
    sync_get_state: {
      resolve: configuredSyncState({ localDir: "/home/<b>ada</b>", status: syncStatus("error", "Error: <img src=x>") }),
    },
  });
  assert.equal(await p.page.textContent("#sync-summary"), "/home/<b>ada</b>");
  assert.equal(await p.page.textContent("#sync-status-line"), "Error: <img src=x>");
  assert.equal(await p.page.evaluate(() => document.querySelectorAll("#sync-summary *, #sync-status-line *").length), 0);
  await p.close();
});

const prefills = [
  {
    name: "no Drive sync state and no stored server",
    answers: { get_settings: { resolve: settingsAnswer({ serverUrl: null }) }, sync_get_state: { reject: "boom" } },
    fields: { server: "", email: "", dir: "", remote: "" },
    focus: "sync-server",
  },
  {
    name: "a stored server and no sync configuration",
    answers: {},
    fields: { server: "https://vantu.example.org", email: "", dir: "", remote: "" },
    focus: "sync-server",
  },
  {
    name: "a configured sync on another server",
    answers: { sync_get_state: { resolve: configuredSyncState({ serverUrl: "https://drive.example.net" }) } },
    fields: { server: "https://drive.example.net", email: "ada@example.org", dir: "/home/ada/VantuDrive", remote: "Projects" },
    focus: "sync-dir",
  },
];

const formOf = (p) =>
  p.page.evaluate(() => {
    const v = (id) => document.getElementById(id).value;
    return { server: v("sync-server"), email: v("sync-email"), dir: v("sync-dir"), remote: v("sync-remote-base") };
  });

for (const c of prefills) {
  test(`the set-up panel with ${c.name}: prefill and focus`, async () => {
    const p = await openSync(c.answers);
    await p.page.click("#sync-setup-btn");
    assert.equal(await p.page.isVisible("#sync-panel"), true);
    assert.equal(await p.page.getAttribute("#sync-setup-btn", "aria-expanded"), "true");
    assert.deepEqual(await formOf(p), c.fields);
    assert.equal(await p.page.inputValue("#sync-password"), "");
    assert.equal(await p.page.getAttribute("#sync-password", "placeholder"), "(unchanged)");
    assert.equal(await p.page.getAttribute("#sync-dir", "placeholder"), "/home/you/VantuDrive");
    assert.equal(await p.page.evaluate(() => document.activeElement?.id), c.focus);
    assert.deepEqual(await buttonOf(p.page, "sync-connect"), { disabled: false, spinner: false, label: "Connect & sync" });
    await p.page.click("#sync-setup-btn");
    assert.equal(await p.page.isHidden("#sync-panel"), true);
    assert.equal(await p.page.getAttribute("#sync-setup-btn", "aria-expanded"), "false");
    await p.close();
  });
}

const submits = [
  { name: "an empty password field sends no password", password: "", sent: undefined },
  { name: "a password with surrounding spaces is sent with them", password: "  pass word  ", sent: "  pass word  " },
];

for (const c of submits) {
  test(`set-up: ${c.name}; the other fields are trimmed and the panel closes on the answer`, async () => {
    const p = await openSync({ sync_set_config: { resolve: configuredSyncState({ remoteBase: "" }), held: true } });
    await p.page.click("#sync-setup-btn");
    await p.page.fill("#sync-server", "  vantu.example.org  ");
    await p.page.fill("#sync-email", " ada@example.org ");
    await p.page.fill("#sync-password", c.password);
    await p.page.fill("#sync-dir", "  /home/ada/VantuDrive ");
    await p.page.fill("#sync-remote-base", "   ");
    await p.page.press("#sync-dir", "Enter");
    await p.waitForCall("sync_set_config");
    assert.deepEqual(await buttonOf(p.page, "sync-connect"), { disabled: true, spinner: true, label: "Connecting…" });
    assert.deepEqual(await statusOf(p.page, "sync-form-status"), { text: "Connecting…", shown: true, kind: "info" });
    const [call] = await p.calls("sync_set_config");
    const want = { serverUrl: "vantu.example.org", email: "ada@example.org", localDir: "/home/ada/VantuDrive", remoteBase: "" };
    if (c.sent !== undefined) want.password = c.sent;
    assert.deepEqual(call.args, want);
    await p.page.evaluate(() => window.__fake.release("sync_set_config"));
    await p.page.waitForFunction(() => document.getElementById("sync-panel").hidden);
    assert.equal((await sectionOf(p)).summary, "/home/ada/VantuDrive");
    assert.equal(await p.page.getAttribute("#sync-setup-btn", "aria-expanded"), "false");
    assert.equal(await p.page.inputValue("#sync-password"), "");
    // Reopened after the save: the password is not shown again, the placeholder says it is kept.
    await p.page.click("#sync-setup-btn");
    assert.equal(await p.page.inputValue("#sync-password"), "");
    assert.equal(await p.page.getAttribute("#sync-password", "placeholder"), "(unchanged)");
    assert.deepEqual(await buttonOf(p.page, "sync-connect"), { disabled: false, spinner: false, label: "Connect & sync" });
    await p.close();
  });
}

test("Cancel empties a typed password and closes the panel", async () => {
  const p = await openSync({});
  await p.page.click("#sync-setup-btn");
  await p.page.fill("#sync-password", "secret");
  await p.page.click("#sync-cancel");
  assert.equal(await p.page.isHidden("#sync-panel"), true);
  assert.equal(await p.page.inputValue("#sync-password"), "");
  assert.deepEqual(await p.calls("sync_set_config"), []);
  await p.close();
});

test("Stop syncing is disabled while it runs, renders the answer and closes the panel", async () => {
  const p = await openSync({
    sync_get_state: { resolve: configuredSyncState() },
    sync_disconnect: { resolve: syncStateAnswer(), held: true },
  });
  await p.page.click("#sync-setup-btn");
  await p.page.click("#sync-disconnect");
  assert.equal(await p.page.isDisabled("#sync-disconnect"), true);
  await p.page.evaluate(() => window.__fake.release("sync_disconnect"));
  await p.page.waitForFunction(() => document.getElementById("sync-panel").hidden);
  assert.deepEqual(await sectionOf(p), renders[0].want);
  assert.equal(await p.page.isEnabled("#sync-disconnect"), true);
  assert.deepEqual((await p.calls("sync_disconnect"))[0].args, null);
  await p.close();
});

test("the set-up and options panels exclude each other", async () => {
  const p = await openSync({ sync_get_state: { resolve: configuredSyncState() } });
  const open = () =>
    p.page.evaluate(() => ({
      setup: !document.getElementById("sync-panel").hidden,
      options: !document.getElementById("sync-options-panel").hidden,
      setupExpanded: document.getElementById("sync-setup-btn").getAttribute("aria-expanded"),
      optionsExpanded: document.getElementById("sync-options-btn").getAttribute("aria-expanded"),
    }));
  await p.page.click("#sync-setup-btn");
  await p.page.fill("#sync-password", "secret");
  await p.page.click("#sync-options-btn");
  assert.deepEqual(await open(), { setup: false, options: true, setupExpanded: "false", optionsExpanded: "true" });
  assert.equal(await p.page.inputValue("#sync-password"), "");
  await p.page.click("#sync-setup-btn");
  assert.deepEqual(await open(), { setup: true, options: false, setupExpanded: "true", optionsExpanded: "false" });
  await p.close();
});

/** Where an element is against the window: its top and bottom, and the window's height. */
const placeOf = (p, id) =>
  p.page.evaluate((i) => {
    const line = document.getElementById(i);
    // A hidden status line takes the place of the row after it.
    const r = (line.hidden ? line.nextElementSibling : line).getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, height: window.innerHeight };
  }, id);

const outOfView = ({ top, bottom, height }) => top >= height || bottom <= 0;
// Scrolling goes in whole pixels; a line may sit a fraction of one over the edge.
const inView = ({ top, bottom, height }) => bottom > top && top >= -1 && bottom <= height + 1;

/** While the answer is awaited, the user scrolls back to the top of the page. */
const scrollToTop = (p) => p.page.evaluate(() => window.scrollTo(0, 0));

const reveals = [
  {
    name: "a refused set-up",
    state: syncStateAnswer(),
    answers: { sync_set_config: { reject: "the local folder /proc/nope/Drive cannot be created", held: true } },
    send: (p) => p.page.click("#sync-setup-btn").then(() => p.page.press("#sync-server", "Enter")),
    cmd: "sync_set_config",
    line: "sync-form-status",
  },
  {
    name: "saved options",
    state: configuredSyncState(),
    answers: { sync_set_options: { resolve: configuredSyncState(), held: true } },
    send: (p) => p.page.click("#sync-options-btn").then(() => p.page.press("#sync-up-limit", "Enter")),
    cmd: "sync_set_options",
    line: "sync-options-status",
  },
  {
    name: "refused options",
    state: configuredSyncState(),
    answers: { sync_set_options: { reject: "sync is not set up", held: true } },
    send: (p) => p.page.click("#sync-options-btn").then(() => p.page.press("#sync-up-limit", "Enter")),
    cmd: "sync_set_options",
    line: "sync-options-status",
  },
  {
    name: "a failed Stop syncing",
    state: configuredSyncState(),
    answers: { sync_disconnect: { reject: "Stop syncing failed; sync is still set up: locked", held: true } },
    send: (p) => p.page.click("#sync-setup-btn").then(() => p.page.click("#sync-disconnect")),
    cmd: "sync_disconnect",
    line: "sync-form-status",
  },
];

for (const c of reveals) {
  test(`a form's answer below the fold is scrolled into view: ${c.name}`, async () => {
    const p = await openSync({ sync_get_state: { resolve: c.state }, ...c.answers });
    await c.send(p);
    await p.waitForCall(c.cmd);
    await scrollToTop(p);
    const before = await placeOf(p, c.line);
    assert.ok(outOfView(before), `the answer's place starts out of view: ${JSON.stringify(before)}`);
    const text = await p.page.textContent(`#${c.line}`);
    await p.page.evaluate((cmd) => window.__fake.release(cmd), c.cmd);
    await p.page.waitForFunction(
      ([id, old]) => !document.getElementById(id).hidden && document.getElementById(id).textContent !== old,
      [c.line, text],
    );
    const after = await placeOf(p, c.line);
    assert.ok(inView(after), `the answer is in view: ${JSON.stringify(after)}`);
    await p.close();
  });
}
