import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, settingsAnswer, syncStateAnswer, statusOf } from "./harness.mjs";

let h;
before(async () => (h = await startHarness()));
after(() => h.close());

const SWITCHES = ["closeToTray", "startMinimized", "showBadge", "notifications", "autostart"];

/** Opens the settings view and waits until its load has finished. */
async function openSettings(answers) {
  const p = await h.open({
    hash: "#settings",
    answers: { get_settings: { resolve: settingsAnswer() }, sync_get_state: { resolve: syncStateAnswer() }, ...answers },
  });
  await p.waitForCall("sync_get_state");
  await p.page.waitForFunction(() => window.__fake.calls.every((c) => c.answeredAt !== null));
  return p;
}

const checked = (p) =>
  p.page.evaluate((keys) => keys.map((k) => document.getElementById(`toggle-${k}`).checked), SWITCHES);

test("the settings load fills the server row, the switches, the mailto section and About", async () => {
  const p = await openSettings({
    get_settings: {
      resolve: settingsAnswer({ startMinimized: true, autostart: true, serverUrl: "https://<b>x</b>.test", version: "0.1.0-rc.1" }),
    },
  });
  assert.equal(await p.page.textContent("#server-current"), "https://<b>x</b>.test");
  assert.equal(await p.page.evaluate(() => document.querySelector("#server-current b")), null);
  assert.equal(await p.page.getAttribute("#server-current", "class"), "server-url");
  assert.deepEqual(await checked(p), [true, true, false, true, true]);
  assert.equal(await p.page.isVisible("#mailto-section"), true);
  assert.equal(await p.page.textContent("#about-version"), "0.1.0-rc.1");
  assert.equal(await p.page.textContent("#about-platform"), "linux");
  assert.equal((await statusOf(p.page, "settings-status")).shown, false);
  const [get, sync] = await p.calls();
  assert.equal(get.cmd, "get_settings");
  assert.equal(sync.cmd, "sync_get_state");
  assert.ok(sync.at >= get.answeredAt, "sync_get_state is asked only after get_settings settled");
  await p.close();
});

test("no stored server: muted 'No server configured', Disconnect hidden, change field empty; no mailto", async () => {
  const p = await openSettings({ get_settings: { resolve: settingsAnswer({ serverUrl: null, canRegisterMailto: false }) } });
  assert.equal(await p.page.textContent("#server-current"), "No server configured");
  assert.equal(await p.page.getAttribute("#server-current", "class"), "server-url muted");
  assert.equal(await p.page.isHidden("#mailto-section"), true);
  await p.page.click("#change-btn");
  assert.equal(await p.page.inputValue("#change-input"), "");
  assert.equal(await p.page.isHidden("#disconnect-btn"), true);
  await p.close();
});

test("a failing get_settings leaves the dashes, shows the load error and still asks sync_get_state", async () => {
  const p = await openSettings({
    get_settings: { reject: "settings did not serialize to an object" },
    sync_get_state: { reject: "sync is not set up" },
  });
  assert.deepEqual(await statusOf(p.page, "settings-status"), {
    text: "Could not load settings — settings did not serialize to an object",
    shown: true,
    kind: "error",
  });
  assert.deepEqual(await statusOf(p.page, "sync-status-line"), {
    text: "Could not load settings — sync is not set up",
    shown: true,
    kind: "error",
  });
  for (const id of ["server-current", "about-version", "about-platform"]) {
    assert.equal(await p.page.textContent(`#${id}`), "—");
  }
  assert.deepEqual((await p.calls()).map((c) => c.cmd), ["get_settings", "sync_get_state"]);
  await p.close();
});

for (const key of ["closeToTray", "startMinimized", "showBadge", "notifications"]) {
  test(`switch ${key}: sends only its key, reverts on failure, and the next success hides the error`, async () => {
    const p = await openSettings({ set_settings: [{ reject: "Read-only file system (os error 30)" }, { resolve: {} }] });
    const before = await checked(p);
    const index = SWITCHES.indexOf(key);
    await p.page.click(`label:has(#toggle-${key})`);
    await p.page.waitForFunction(() => !document.getElementById("settings-status").hidden);
    assert.deepEqual(await checked(p), before);
    assert.deepEqual(await statusOf(p.page, "settings-status"), {
      text: "Could not save setting — Read-only file system (os error 30)",
      shown: true,
      kind: "error",
    });
    await p.page.click(`label:has(#toggle-${key})`);
    await p.page.waitForFunction(() => document.getElementById("settings-status").hidden);
    const after = [...before];
    after[index] = !before[index];
    assert.deepEqual(await checked(p), after);
    const sent = (await p.calls("set_settings")).map((c) => c.args);
    assert.deepEqual(sent, [{ [key]: !before[index] }, { [key]: !before[index] }]);
    assert.equal((await p.calls("set_autostart")).length, 0);
    await p.close();
  });
}

const autostartCases = [
  { name: "answered false after asking on", answer: { resolve: false }, on: false, status: null },
  { name: "answered true", answer: { resolve: true }, on: true, status: null },
  {
    name: "rejected",
    answer: { reject: "Permission denied (os error 13)" },
    on: false,
    status: "Could not save setting — Permission denied (os error 13)",
  },
];

for (const c of autostartCases) {
  test(`start at login ${c.name}: the switch ends ${c.on ? "on" : "off"}`, async () => {
    const p = await openSettings({ set_autostart: c.answer });
    await p.page.click("label:has(#toggle-autostart)");
    await p.waitForCall("set_autostart");
    await p.page.waitForFunction(() => window.__fake.calls.every((x) => x.answeredAt !== null));
    assert.deepEqual((await p.calls("set_autostart"))[0].args, { enabled: true });
    assert.equal(await p.page.isChecked("#toggle-autostart"), c.on);
    const line = await statusOf(p.page, "settings-status");
    assert.equal(line.shown ? line.text : null, c.status);
    assert.equal((await p.calls("set_settings")).length, 0);
    await p.close();
  });
}

const mailtoCases = [
  { name: "ok", answer: { resolve: { ok: true } }, text: "Vantu Desktop is now your default email client", kind: "ok" },
  {
    name: "not ok with an error",
    answer: { resolve: { ok: false, error: "mimeapps.list: Permission denied" } },
    text: "Could not register as default email client — mimeapps.list: Permission denied",
    kind: "error",
  },
  {
    name: "not ok without an error",
    answer: { resolve: { ok: false } },
    text: "Could not register as default email client",
    kind: "error",
  },
  {
    name: "rejected",
    answer: { reject: "Command register_mailto not allowed by ACL" },
    text: "Could not register as default email client — Command register_mailto not allowed by ACL",
    kind: "error",
  },
];

for (const c of mailtoCases) {
  test(`register_mailto ${c.name}`, async () => {
    const p = await openSettings({ register_mailto: { ...c.answer, held: true } });
    await p.page.click("#mailto-btn");
    assert.equal(await p.page.isDisabled("#mailto-btn"), true);
    assert.equal((await statusOf(p.page, "mailto-status")).shown, false);
    await p.page.evaluate(() => window.__fake.release("register_mailto"));
    await p.page.waitForFunction(() => !document.getElementById("mailto-status").hidden);
    assert.deepEqual(await statusOf(p.page, "mailto-status"), { text: c.text, shown: true, kind: c.kind });
    assert.equal(await p.page.isEnabled("#mailto-btn"), true);
    await p.close();
  });
}
