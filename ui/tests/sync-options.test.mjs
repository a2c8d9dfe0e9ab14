import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, settingsAnswer, configuredSyncState, statusOf } from "./harness.mjs";

let h;
before(async () => (h = await startHarness()));
after(() => h.close());

const PRESETS = ["15s", "30s", "1m", "5m", "15m", "1h"];

async function openOptions(state, answers = {}) {
  const p = await h.open({
    hash: "#settings",
    answers: { get_settings: { resolve: settingsAnswer() }, sync_get_state: { resolve: state }, ...answers },
  });
  await p.waitForCall("sync_get_state");
  await p.settled();
  await p.page.click("#sync-options-btn");
  return p;
}

const intervalOf = (p) =>
  p.page.evaluate(() => {
    const select = document.getElementById("sync-interval");
    return { labels: [...select.options].map((o) => o.text), selected: select.selectedOptions[0].text, value: select.value };
  });

const intervals = [
  { name: "45000 ms adds 45s", intervalMs: 45000, labels: [...PRESETS, "45s"], selected: "45s", value: "45000" },
  { name: "1500 ms adds 2s", intervalMs: 1500, labels: [...PRESETS, "2s"], selected: "2s", value: "1500" },
  { name: "0 selects 30s", intervalMs: 0, labels: PRESETS, selected: "30s", value: "30000" },
  { name: "an absent interval selects 30s", intervalMs: undefined, labels: PRESETS, selected: "30s", value: "30000" },
  { name: "a preset adds nothing", intervalMs: 900000, labels: PRESETS, selected: "15m", value: "900000" },
];

for (const c of intervals) {
  test(`interval ${c.name}, once however often the panel opens`, async () => {
    const state = configuredSyncState({ intervalMs: c.intervalMs });
    if (c.intervalMs === undefined) delete state.intervalMs;
    const p = await openOptions(state);
    const want = { labels: c.labels, selected: c.selected, value: c.value };
    assert.deepEqual(await intervalOf(p), want);
    await p.page.click("#sync-options-cancel");
    assert.equal(await p.page.isHidden("#sync-options-panel"), true);
    await p.page.click("#sync-options-btn");
    assert.deepEqual(await intervalOf(p), want);
    await p.close();
  });
}

test("the options panel is filled from the state: excludes one per line, limits in KB/s", async () => {
  const p = await openOptions(configuredSyncState({ excludes: ["*.tmp", "build/cache"], uploadLimitKbps: 100, downloadLimitKbps: 7 }));
  assert.equal(await p.page.inputValue("#sync-excludes"), "*.tmp\nbuild/cache");
  assert.equal(await p.page.inputValue("#sync-up-limit"), "100");
  assert.equal(await p.page.inputValue("#sync-down-limit"), "7");
  assert.equal(await p.page.getAttribute("#sync-options-btn", "aria-expanded"), "true");
  await p.close();
});

const submits = [
  {
    name: "blank and padded exclude lines, 12.9 and -5",
    interval: "300000",
    excludes: "\n   *.tmp   \nbuild/cache\n",
    up: "12.9",
    down: "-5",
    sent: { intervalMs: 300000, excludes: ["*.tmp", "build/cache"], uploadLimitKbps: 12, downloadLimitKbps: 0 },
  },
  {
    name: "an empty field, text, and the added 45s option",
    state: { intervalMs: 45000 },
    excludes: "",
    up: "",
    down: "twelve",
    sent: { intervalMs: 45000, excludes: [], uploadLimitKbps: 0, downloadLimitKbps: 0 },
  },
];

for (const c of submits) {
  test(`options sent for ${c.name}`, async () => {
    const p = await openOptions(configuredSyncState(c.state), { sync_set_options: { resolve: configuredSyncState() } });
    if (c.interval) await p.page.selectOption("#sync-interval", c.interval);
    await p.page.fill("#sync-excludes", c.excludes);
    // A number field takes no letters from the keyboard, so its text is set as a page script would.
    await p.page.evaluate(
      ([up, down]) => {
        document.getElementById("sync-up-limit").value = up;
        document.getElementById("sync-down-limit").value = down;
      },
      [c.up, c.down],
    );
    await p.page.click("#sync-options-save");
    await p.waitForCall("sync_set_options");
    assert.deepEqual((await p.calls("sync_set_options"))[0].args, c.sent);
    await p.close();
  });
}

test("a successful save renders the answer, shows Saved and closes the panel 600 ms later", async () => {
  const p = await openOptions(configuredSyncState(), {
    sync_set_options: { resolve: configuredSyncState({ paused: true, localDir: "/home/ada/Elsewhere" }) },
  });
  // Observers note what the page shows at the moment "Saved" appears and when the panel goes.
  await p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    window.__seen = {};
    new MutationObserver(() => {
      if ($("sync-options-status").textContent === "Saved" && !window.__seen.saved) {
        window.__seen.saved = { saveDisabled: $("sync-options-save").disabled, panelOpen: !$("sync-options-panel").hidden };
      }
    }).observe($("sync-options-status"), { childList: true, characterData: true, subtree: true });
    new MutationObserver(() => {
      if ($("sync-options-panel").hidden && window.__seen.closedAt === undefined) window.__seen.closedAt = performance.now();
    }).observe($("sync-options-panel"), { attributes: true });
  });
  await p.page.click("#sync-options-save");
  await p.page.waitForFunction(() => document.getElementById("sync-options-panel").hidden);
  const seen = await p.page.evaluate(() => window.__seen);
  assert.deepEqual(seen.saved, { saveDisabled: true, panelOpen: true });
  const [call] = await p.calls("sync_set_options");
  assert.ok(seen.closedAt - call.answeredAt >= 600, `closed ${seen.closedAt - call.answeredAt} ms after the answer`);
  assert.equal(await p.page.textContent("#sync-summary"), "/home/ada/Elsewhere");
  assert.equal((await p.page.textContent("#sync-pause-btn")).trim(), "Resume");
  assert.equal(await p.page.isEnabled("#sync-options-save"), true);
  assert.equal(await p.page.getAttribute("#sync-options-btn", "aria-expanded"), "false");
  assert.equal((await statusOf(p.page, "sync-options-status")).shown, false);
  await p.close();
});

test("Options opened below an expanded activity list brings its panel into view", async () => {
  const log = Array.from({ length: 60 }, (_, i) => ({ tsMs: 0, kind: "upload", path: `f${i}.txt` }));
  const p = await h.open({
    hash: "#settings",
    answers: {
      get_settings: { resolve: settingsAnswer() },
      sync_get_state: { resolve: configuredSyncState() },
      sync_get_activity: { resolve: log },
    },
  });
  await p.waitForCall("sync_get_state");
  await p.settled();
  await p.page.click("#sync-activity-btn");
  await p.waitForCall("sync_get_activity");
  await p.settled();
  await p.page.waitForFunction(() => document.querySelectorAll("#sync-activity-list .activity-item").length === 60);
  await p.page.click("#sync-options-btn");
  const place = await p.page.evaluate(() => {
    const r = document.getElementById("sync-options-panel").getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, height: window.innerHeight };
  });
  // Scrolling goes in whole pixels; the panel may sit a fraction of one over the edge.
  assert.ok(place.bottom > place.top && place.top >= -1 && place.bottom <= place.height + 1, `the panel is in view: ${JSON.stringify(place)}`);
  await p.close();
});
