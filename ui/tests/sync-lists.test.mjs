import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, settingsAnswer, configuredSyncState, statusOf, syncStatus } from "./harness.mjs";

// A fixed wall clock in the page, so relative times are exact.
const NOW = Date.UTC(2025, 11, 15, 9, 30, 0);
const SECOND = 1000;
const HOUR = 3600 * SECOND;

let h;
before(async () => (h = await startHarness()));
after(() => h.close());

async function openSync(answers, options = {}) {
  const p = await h.open({
    hash: "#settings",
    now: NOW,
    ...options,
    answers: { get_settings: { resolve: settingsAnswer() }, sync_get_state: { resolve: configuredSyncState() }, ...answers },
  });
  await p.waitForCall("sync_get_state");
  await p.settled();
  return p;
}

const conflict = (path, detectedMs) => ({ path, conflictCopy: `${path} (conflict)`, detectedMs });

const conflictRows = (p) =>
  p.page.$$eval("#sync-conflicts-list .conflict-item", (rows) =>
    rows.map((r) => ({
      path: r.querySelector(".conflict-path").textContent,
      when: r.querySelector(".conflict-when").textContent,
      buttons: [...r.querySelectorAll(".conflict-actions button")].map((b) => `${b.textContent}${b.disabled ? " (disabled)" : ""}`),
    })),
  );

const BUTTONS = ["Keep mine", "Keep server", "Keep both"];

test("a state with conflicts shows the badge and the rows with their relative times", async () => {
  const p = await openSync({
    sync_get_state: { resolve: configuredSyncState({ conflicts: 5 }) },
    sync_list_conflicts: {
      resolve: [
        conflict("Reports/<b>q3</b>.xlsx", NOW - 90 * SECOND),
        conflict("notes.txt", 0),
        conflict("a/b.txt", NOW - 30 * SECOND),
        conflict("c.txt", NOW - 3 * HOUR),
        conflict("d.txt", NOW - 36 * HOUR),
      ],
    },
  });
  assert.equal(await p.page.isVisible("#sync-conflicts"), true);
  assert.equal(await p.page.textContent("#sync-conflicts-count"), "5");
  assert.deepEqual(await conflictRows(p), [
    // 90 s is 1.5 minutes, and halves round towards positive infinity: one minute, not two.
    { path: "Reports/<b>q3</b>.xlsx", when: "1 minute ago", buttons: BUTTONS },
    { path: "notes.txt", when: "", buttons: BUTTONS },
    { path: "a/b.txt", when: "30 seconds ago", buttons: BUTTONS },
    { path: "c.txt", when: "3 hours ago", buttons: BUTTONS },
    // 36 hours is 1.5 days, rounded the same way.
    { path: "d.txt", when: "yesterday", buttons: BUTTONS },
  ]);
  assert.equal(await p.page.evaluate(() => document.querySelectorAll("#sync-conflicts-list b").length), 0);
  assert.equal((await p.calls("sync_list_conflicts")).length, 1);
  await p.close();
});

const languages = [
  { locale: "de-DE", when: "vor 1 Minute", title: "Konflikte" },
  { locale: "fr-FR", when: "il y a 1 minute", title: "Conflits" },
  { locale: "pt-BR", when: "1 minute ago", title: "Conflicts" },
];

for (const c of languages) {
  test(`relative times follow the page's language (${c.locale})`, async () => {
    const p = await openSync(
      {
        sync_get_state: { resolve: configuredSyncState({ conflicts: 1 }) },
        sync_list_conflicts: { resolve: [conflict("x.txt", NOW - 90 * SECOND)] },
      },
      { locale: c.locale },
    );
    assert.equal(await p.page.textContent("#sync-conflicts-list .conflict-when"), c.when);
    assert.equal(await p.page.textContent("#sync-conflicts .subgroup-title span"), c.title);
    await p.close();
  });
}

test("each resolve button sends its resolution; the answer rebuilds the rows and the last one hides the list", async () => {
  const p = await openSync({
    sync_get_state: { resolve: configuredSyncState({ conflicts: 3 }) },
    sync_list_conflicts: { resolve: [conflict("a.txt", NOW), conflict("b.txt", NOW), conflict("c.txt", NOW)] },
    sync_resolve_conflict: [
      { resolve: [conflict("b.txt", NOW), conflict("c.txt", NOW)], held: true },
      { reject: "no unresolved conflict for b.txt" },
      { resolve: [conflict("c.txt", NOW)] },
      { resolve: [] },
    ],
    sync_get_activity: { resolve: [] },
  });
  const row = (path) => `#sync-conflicts-list .conflict-item:has(.conflict-path:text-is("${path}"))`;

  await p.page.click(`${row("a.txt")} >> text=Keep mine`);
  assert.deepEqual((await conflictRows(p))[0].buttons, BUTTONS.map((b) => `${b} (disabled)`));
  assert.deepEqual((await conflictRows(p))[1].buttons, BUTTONS);
  await p.page.evaluate(() => window.__fake.release("sync_resolve_conflict"));
  await p.page.waitForFunction(() => document.querySelectorAll("#sync-conflicts-list .conflict-item").length === 2);
  assert.equal(await p.page.textContent("#sync-conflicts-count"), "2");
  assert.equal(await p.page.evaluate(() => syncState.conflicts), 2);

  await p.page.click(`${row("b.txt")} >> text=Keep server`);
  await p.page.waitForFunction(() => !document.getElementById("sync-status-line").textContent.startsWith("Idle"));
  assert.deepEqual(await statusOf(p.page, "sync-status-line"), {
    text: "Could not resolve the conflict — no unresolved conflict for b.txt",
    shown: true,
    kind: "error",
  });
  assert.deepEqual((await conflictRows(p)).map((r) => r.buttons), [BUTTONS, BUTTONS]);
  assert.equal(await p.page.textContent("#sync-conflicts-count"), "2");

  // With the activity list shown, a resolution reloads it.
  await p.page.click("#sync-activity-btn");
  await p.waitForCall("sync_get_activity");
  await p.page.click(`${row("b.txt")} >> text=Keep both`);
  await p.waitForCall("sync_get_activity", 2);
  await p.page.click(`${row("c.txt")} >> text=Keep mine`);
  await p.page.waitForFunction(() => document.getElementById("sync-conflicts").hidden);
  assert.equal(await p.page.textContent("#sync-conflicts-count"), "0");
  assert.equal(await p.page.evaluate(() => syncState.conflicts), 0);
  assert.deepEqual(await conflictRows(p), []);

  assert.deepEqual(
    (await p.calls("sync_resolve_conflict")).map((c) => c.args),
    [
      { path: "a.txt", resolution: "local" },
      { path: "b.txt", resolution: "remote" },
      { path: "b.txt", resolution: "both" },
      { path: "c.txt", resolution: "local" },
    ],
  );
  // The resolutions themselves never ask for the list again.
  assert.equal((await p.calls("sync_list_conflicts")).length, 1);
  await p.close();
});

const KINDS = [
  ["upload", "↑", "up"],
  ["download", "↓", "down"],
  ["deleteLocal", "×", "del"],
  ["deleteRemote", "×", "del"],
  ["mkdirLocal", "+", "del"],
  ["mkdirRemote", "+", "del"],
  ["conflict", "⚠", "warn"],
  ["error", "!", "err"],
  ["resolveKeepLocal", "✓", "down"],
  ["resolveKeepRemote", "✓", "down"],
  ["resolveKeepBoth", "✓", "down"],
  ["renameRemote", "•", "del"],
  ["toString", "•", "del"],
];

const activityRows = (p) =>
  p.page.$$eval("#sync-activity-list .activity-item", (rows) =>
    rows.map((r) => {
      const icon = r.querySelector(".activity-icon");
      const text = r.querySelector(".activity-path");
      return {
        symbol: icon.textContent,
        cls: icon.className,
        hidden: icon.getAttribute("aria-hidden"),
        text: text.textContent,
        title: text.title,
        time: r.querySelector(".activity-time").textContent,
      };
    }),
  );

test("the activity list: a symbol per kind, path before detail before kind, newest first", async () => {
  const log = [
    ...KINDS.map(([kind], i) => ({ tsMs: NOW - 5 * SECOND, kind, path: `f${i}.txt` })),
    { tsMs: NOW - 2 * HOUR, kind: "error", detail: "PUT big.iso: 507" },
    { tsMs: NOW - 2 * HOUR, kind: "upload", path: "<i>x</i>.txt", detail: "ignored" },
    { tsMs: 0, kind: "renameRemote" },
  ];
  const p = await openSync({ sync_get_activity: { resolve: log } });
  assert.equal(await p.page.isHidden("#sync-activity"), true);
  await p.page.click("#sync-activity-btn");
  assert.equal(await p.page.getAttribute("#sync-activity-btn", "aria-expanded"), "true");
  await p.waitForCall("sync_get_activity");
  await p.settled();
  assert.deepEqual((await p.calls("sync_get_activity"))[0].args, { limit: 100 });
  const rows = await activityRows(p);
  const want = [
    ...KINDS.map(([, symbol, cls], i) => ({
      symbol,
      cls: `activity-icon ${cls}`,
      hidden: "true",
      text: `f${i}.txt`,
      title: `f${i}.txt`,
      time: "5 seconds ago",
    })),
    { symbol: "!", cls: "activity-icon err", hidden: "true", text: "PUT big.iso: 507", title: "PUT big.iso: 507", time: "2 hours ago" },
    { symbol: "↑", cls: "activity-icon up", hidden: "true", text: "<i>x</i>.txt", title: "<i>x</i>.txt", time: "2 hours ago" },
    { symbol: "•", cls: "activity-icon del", hidden: "true", text: "renameRemote", title: "renameRemote", time: "" },
  ];
  assert.deepEqual(rows, want);
  assert.equal(await p.page.isHidden("#sync-activity-empty"), true);
  const muted = await p.page.$eval("#sync-activity-list .activity-item:last-child .activity-icon", (n) => getComputedStyle(n).color);
  assert.equal(muted, "rgb(138, 136, 134)");

  await p.page.click("#sync-activity-btn");
  assert.equal(await p.page.isHidden("#sync-activity"), true);
  assert.equal(await p.page.getAttribute("#sync-activity-btn", "aria-expanded"), "false");
  assert.equal((await p.calls("sync_get_activity")).length, 1);
  await p.close();
});

test("an empty log shows the hint; a failed reload keeps the rows shown", async () => {
  const p = await openSync({
    sync_get_activity: [{ resolve: [] }, { resolve: [{ tsMs: NOW, kind: "upload", path: "a.txt" }] }, { reject: "sync is not set up" }],
  });
  await p.page.click("#sync-activity-btn");
  await p.waitForCall("sync_get_activity");
  await p.settled();
  assert.equal(await p.page.isVisible("#sync-activity-empty"), true);
  assert.equal(await p.page.textContent("#sync-activity-empty"), "No activity yet.");
  await p.page.click("#sync-activity-btn");
  await p.page.click("#sync-activity-btn");
  await p.waitForCall("sync_get_activity", 2);
  await p.settled();
  assert.equal(await p.page.isHidden("#sync-activity-empty"), true);
  assert.equal((await activityRows(p)).length, 1);
  await p.page.click("#sync-activity-btn");
  await p.page.click("#sync-activity-btn");
  await p.waitForCall("sync_get_activity", 3);
  await p.settled();
  assert.equal((await activityRows(p)).length, 1);
  assert.equal((await statusOf(p.page, "sync-status-line")).text, "Idle — ↑2 ↓1");
  await p.close();
});

/** Where the focus is: a conflict button as "path: label", else the element's id or tag. */
const focusOf = (p) =>
  p.page.evaluate(() => {
    const active = document.activeElement;
    const row = active?.closest(".conflict-item");
    if (row) return `${row.querySelector(".conflict-path").textContent}: ${active.textContent}`;
    return active?.id || active?.tagName;
  });

const focusCases = [
  { name: "Enter on the first of three", list: ["a.txt", "b.txt", "c.txt"], path: "a.txt", button: "Keep mine", key: "Enter", focus: "b.txt: Keep mine" },
  { name: "Space in the middle", list: ["a.txt", "b.txt", "c.txt"], path: "b.txt", button: "Keep both", key: "Space", focus: "c.txt: Keep mine" },
  { name: "Enter on the last of two", list: ["a.txt", "b.txt"], path: "b.txt", button: "Keep server", key: "Enter", focus: "sync-title" },
  { name: "Enter on the only one", list: ["a.txt"], path: "a.txt", button: "Keep mine", key: "Enter", focus: "sync-title" },
  // A pointer user's focus is not moved for them.
  { name: "a mouse click", list: ["a.txt", "b.txt"], path: "a.txt", button: "Keep mine", focus: "BODY" },
];

for (const c of focusCases) {
  test(`after a resolution the focus moves on: ${c.name}`, async () => {
    const rows = c.list.map((path) => conflict(path, NOW));
    const p = await openSync({
      sync_get_state: { resolve: configuredSyncState({ conflicts: rows.length }) },
      sync_list_conflicts: { resolve: rows },
      sync_resolve_conflict: { resolve: rows.filter((r) => r.path !== c.path) },
    });
    const target = `#sync-conflicts-list .conflict-item:has(.conflict-path:text-is("${c.path}")) >> text=${c.button}`;
    if (c.key) {
      await p.page.focus(target);
      await p.page.keyboard.press(c.key);
    } else {
      await p.page.click(target);
    }
    await p.waitForCall("sync_resolve_conflict");
    await p.settled();
    await p.page.waitForFunction((n) => document.querySelectorAll("#sync-conflicts-list .conflict-item").length === n, rows.length - 1);
    assert.equal(await focusOf(p), c.focus);
    await p.close();
  });
}

const redrawCases = [
  {
    name: "a conflict added ahead keeps it on the same conflict's button",
    focused: ["b.txt", "Keep both"],
    after: ["new.txt", "a.txt", "b.txt", "c.txt"],
    focus: "b.txt: Keep both",
    tab: "c.txt: Keep mine",
  },
  { name: "the other buttons stay too", focused: ["a.txt", "Keep server"], after: ["a.txt", "c.txt"], focus: "a.txt: Keep server" },
  { name: "its conflict gone, the row after it", focused: ["b.txt", "Keep both"], after: ["a.txt", "c.txt"], focus: "c.txt: Keep mine" },
  { name: "its conflict gone and last, the section", focused: ["c.txt", "Keep server"], after: ["a.txt", "b.txt"], focus: "sync-title" },
  { name: "every conflict gone, the section", focused: ["a.txt", "Keep both"], after: [], focus: "sync-title" },
];

for (const c of redrawCases) {
  test(`a redraw after a pass keeps the focus where the user chose: ${c.name}`, async () => {
    const before = ["a.txt", "b.txt", "c.txt"].map((path) => conflict(path, NOW));
    const after = c.after.map((path) => conflict(path, NOW));
    const p = await openSync({
      sync_get_state: [
        { resolve: configuredSyncState({ conflicts: before.length }) },
        { resolve: configuredSyncState({ conflicts: after.length }) },
      ],
      sync_list_conflicts: [{ resolve: before }, { resolve: after }],
    });
    await p.page.waitForFunction(() => document.querySelectorAll("#sync-conflicts-list .conflict-item").length === 3);
    const [path, button] = c.focused;
    await p.page.focus(`#sync-conflicts-list .conflict-item:has(.conflict-path:text-is("${path}")) >> text=${button}`);
    assert.equal(await focusOf(p), `${path}: ${button}`);

    await p.emit("sync:status", syncStatus("idle", "Idle — ↑0 ↓0"));
    await p.waitForCall("sync_get_state", 2);
    await p.settled();
    await p.page.waitForFunction(
      (paths) =>
        JSON.stringify([...document.querySelectorAll("#sync-conflicts-list .conflict-path")].map((n) => n.textContent)) ===
        JSON.stringify(paths),
      c.after,
    );
    assert.equal(await focusOf(p), c.focus);
    if (c.tab) {
      await p.page.keyboard.press("Tab");
      assert.equal(await focusOf(p), c.tab);
    }
    await p.close();
  });
}
