import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, settingsAnswer, syncStateAnswer, statusOf, buttonOf } from "./harness.mjs";

const CONNECT_ERROR = "Could not reach a Vantu server at this address";
let h;
before(async () => (h = await startHarness()));
after(() => h.close());

test("an address of spaces only asks for a valid one and sends nothing", async () => {
  const p = await h.open();
  await p.page.fill("#server-input", "   ");
  await p.page.press("#server-input", "Enter");
  assert.deepEqual(await statusOf(p.page, "setup-status"), {
    text: "Enter a valid server URL",
    shown: true,
    kind: "error",
  });
  assert.equal(await p.page.evaluate(() => document.activeElement?.id), "server-input");
  assert.deepEqual(await p.calls(), []);
  await p.close();
});

const failures = [
  {
    name: "probe not ok with an error",
    answers: { probe_server: { resolve: { ok: false, normalizedOrigin: "https://x.test", error: "could not reach server: timeout" } } },
    text: `${CONNECT_ERROR} — could not reach server: timeout`,
  },
  {
    name: "probe not ok without an error",
    answers: { probe_server: { resolve: { ok: false, normalizedOrigin: "" } } },
    text: CONNECT_ERROR,
  },
  {
    name: "probe rejected",
    answers: { probe_server: { reject: "Command probe_server not allowed by ACL" } },
    text: `${CONNECT_ERROR} — Command probe_server not allowed by ACL`,
  },
  {
    name: "set_server_url rejected",
    answers: {
      probe_server: { resolve: { ok: true, normalizedOrigin: "https://x.test" } },
      set_server_url: { reject: "Permission denied (os error 13)" },
    },
    text: `${CONNECT_ERROR} — Permission denied (os error 13)`,
  },
];

for (const c of failures) {
  test(`connect fails: ${c.name}; the button is idle again`, async () => {
    const p = await h.open({ answers: c.answers });
    await p.page.fill("#server-input", "x.test");
    await p.page.click("#connect-btn");
    await p.page.waitForFunction((t) => document.getElementById("setup-status").textContent === t, c.text);
    assert.equal((await statusOf(p.page, "setup-status")).kind, "error");
    assert.deepEqual(await buttonOf(p.page, "connect-btn"), { disabled: false, spinner: false, label: "Connect" });
    const sent = (await p.calls()).map((x) => x.cmd);
    assert.deepEqual(sent, c.answers.set_server_url ? ["probe_server", "set_server_url"] : ["probe_server"]);
    await p.close();
  });
}

test("a recognised server is stored by its origin 450 ms after the probe, the button staying busy", async () => {
  const p = await h.open({
    answers: {
      probe_server: { resolve: { ok: true, normalizedOrigin: "https://vantu.example.org" }, held: true },
      set_server_url: { pending: true },
    },
  });
  await p.page.fill("#server-input", "  vantu.example.org/mail  ");
  await p.page.press("#server-input", "Enter");
  assert.deepEqual(await buttonOf(p.page, "connect-btn"), { disabled: true, spinner: true, label: "Connecting…" });
  assert.deepEqual(await statusOf(p.page, "setup-status"), { text: "Connecting…", shown: true, kind: "info" });
  await p.waitForCall("probe_server");
  await p.page.evaluate(() => window.__fake.release("probe_server"));
  await p.waitForCall("set_server_url");
  const [probe, store] = await p.calls();
  assert.equal(probe.cmd, "probe_server");
  assert.deepEqual(probe.args, { url: "vantu.example.org/mail" });
  assert.equal(store.cmd, "set_server_url");
  assert.deepEqual(store.args, { url: "https://vantu.example.org" });
  assert.ok(store.at - probe.answeredAt >= 450, `sent ${store.at - probe.answeredAt} ms after the probe`);
  assert.deepEqual(await statusOf(p.page, "setup-status"), { text: "Vantu server detected", shown: true, kind: "ok" });
  assert.deepEqual(await buttonOf(p.page, "connect-btn"), { disabled: true, spinner: true, label: "Connecting…" });
  // A disabled submit button keeps Enter from starting a second flow.
  await p.page.press("#server-input", "Enter");
  assert.equal((await p.calls("probe_server")).length, 1);
  await p.close();
});

test("the change panel prefills the stored server and runs the flow in its own status line", async () => {
  const p = await h.open({
    hash: "#settings",
    answers: {
      get_settings: { resolve: settingsAnswer() },
      sync_get_state: { resolve: syncStateAnswer() },
      probe_server: { resolve: { ok: false, normalizedOrigin: "https://other.test", error: "not a Vantu server?" } },
    },
  });
  await p.waitForCall("sync_get_state");
  assert.equal(await p.page.isHidden("#change-panel"), true);
  await p.page.click("#change-btn");
  assert.equal(await p.page.getAttribute("#change-btn", "aria-expanded"), "true");
  assert.equal(await p.page.inputValue("#change-input"), "https://vantu.example.org");
  assert.equal(await p.page.evaluate(() => document.activeElement?.id), "change-input");
  assert.equal(await p.page.isVisible("#disconnect-btn"), true);
  await p.page.fill("#change-input", "other.test");
  await p.page.click("#change-connect");
  await p.page.waitForFunction(() => !document.getElementById("change-connect").disabled);
  assert.deepEqual(await statusOf(p.page, "change-status"), {
    text: `${CONNECT_ERROR} — not a Vantu server?`,
    shown: true,
    kind: "error",
  });
  assert.equal((await statusOf(p.page, "setup-status")).shown, false);
  await p.page.click("#change-cancel");
  assert.equal(await p.page.isHidden("#change-panel"), true);
  assert.equal(await p.page.getAttribute("#change-btn", "aria-expanded"), "false");
  assert.deepEqual(await statusOf(p.page, "change-status"), { text: "", shown: false, kind: "error" });
  await p.page.click("#change-btn");
  await p.page.click("#change-btn");
  assert.equal(await p.page.isHidden("#change-panel"), true);
  await p.close();
});

test("Disconnect is disabled while clear_server runs and enabled again with the error on rejection", async () => {
  const p = await h.open({
    hash: "#settings",
    answers: {
      get_settings: { resolve: settingsAnswer() },
      sync_get_state: { resolve: syncStateAnswer() },
      clear_server: { held: true, reject: "No space left on device (os error 28)" },
    },
  });
  await p.waitForCall("sync_get_state");
  await p.page.click("#change-btn");
  await p.page.click("#disconnect-btn");
  assert.equal(await p.page.isDisabled("#disconnect-btn"), true);
  await p.page.evaluate(() => window.__fake.release("clear_server"));
  await p.page.waitForFunction(() => !document.getElementById("change-status").hidden);
  assert.deepEqual(await statusOf(p.page, "change-status"), {
    text: "Could not save setting — No space left on device (os error 28)",
    shown: true,
    kind: "error",
  });
  assert.equal(await p.page.isEnabled("#disconnect-btn"), true);
  await p.close();
});
