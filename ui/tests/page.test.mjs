import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { startHarness, settingsAnswer, syncStateAnswer, statusOf, outDir } from "./harness.mjs";

const UNAVAILABLE = "the desktop shell's script interface is unavailable";
let h;
before(async () => (h = await startHarness()));
after(() => h.close());

const languages = [
  { name: "Austrian German", locale: "de-AT", lang: "de", connect: "Verbinden", label: "Server-URL" },
  { name: "Brazilian Portuguese", locale: "pt-BR", lang: "en", connect: "Connect", label: "Server URL" },
  { name: "an empty setting", locale: "en-US", language: "", lang: "en", connect: "Connect", label: "Server URL" },
  { name: "French", locale: "fr-FR", lang: "fr", connect: "Se connecter", label: "URL du serveur" },
];

for (const c of languages) {
  test(`language from ${c.name}: document language ${c.lang}`, async () => {
    const p = await h.open({ locale: c.locale, language: c.language });
    assert.equal(await p.page.getAttribute("html", "lang"), c.lang);
    assert.equal(await p.page.title(), "Vantu Desktop");
    assert.equal(await p.page.textContent("#connect-btn .btn-label"), c.connect);
    assert.equal(await p.page.textContent("label[for=server-input]"), c.label);
    assert.equal(await p.page.getAttribute("#server-input", "placeholder"), "https://vantu.example.com");
    await p.close();
  });
}

test("the six dictionaries hold the same 64 keys in the same order, none empty", async () => {
  const p = await h.open();
  const d = await p.page.evaluate(() => ({
    langs: Object.keys(STRINGS),
    keys: Object.fromEntries(Object.entries(STRINGS).map(([l, m]) => [l, Object.keys(m)])),
    values: STRINGS,
    markupKeys: [...document.querySelectorAll("[data-i18n]")].map((n) => n.getAttribute("data-i18n")),
  }));
  assert.deepEqual(d.langs, ["en", "nl", "de", "fr", "it", "es"]);
  assert.equal(d.keys.en.length, 64);
  for (const lang of d.langs) {
    assert.deepEqual(d.keys[lang], d.keys.en, lang);
    assert.equal(d.values[lang].title, "Vantu Desktop", lang);
    assert.equal(d.values[lang].placeholder, d.values.en.placeholder, lang);
    for (const key of d.keys.en) assert.ok(d.values[lang][key].trim() !== "", `${lang}.${key}`);
    if (lang !== "en") {
      const same = d.keys.en.filter((k) => d.values[lang][k] === d.values.en[k]);
      assert.ok(same.length < 12, `${lang} repeats English for ${same.join(", ")}`);
    }
  }
  for (const key of d.markupKeys) assert.ok(d.keys.en.includes(key), key);
  await p.close();
});

test("routing by hash: #settings loads the settings view each time it is routed to", async () => {
  const p = await h.open({ answers: { get_settings: { resolve: settingsAnswer() }, sync_get_state: { resolve: syncStateAnswer() } } });
  const view = () =>
    p.page.evaluate(() => ({
      data: document.body.dataset.view,
      setup: !document.getElementById("view-setup").hidden,
      settings: !document.getElementById("view-settings").hidden,
      focus: document.activeElement?.id,
    }));
  assert.deepEqual(await view(), { data: "setup", setup: true, settings: false, focus: "server-input" });
  assert.deepEqual(await p.calls(), []);
  await p.page.evaluate(() => (location.hash = "#settings"));
  await p.waitForCall("sync_get_state");
  assert.deepEqual({ ...(await view()), focus: undefined }, { data: "settings", setup: false, settings: true, focus: undefined });
  await p.page.evaluate(() => (location.hash = "#settings-other"));
  await p.page.waitForFunction(() => document.body.dataset.view === "setup");
  assert.deepEqual(await view(), { data: "setup", setup: true, settings: false, focus: "server-input" });
  await p.page.evaluate(() => (location.hash = "#settings"));
  await p.waitForCall("get_settings", 2);
  await p.close();
});

test("without __SHELL__ every command path shows its failure with the unavailable interface", async () => {
  const setup = await h.open({ answers: null });
  await setup.page.fill("#server-input", "vantu.example.org");
  await setup.page.click("#connect-btn");
  await setup.page.waitForFunction(() => !document.getElementById("connect-btn").disabled);
  assert.deepEqual(await statusOf(setup.page, "setup-status"), {
    text: `Could not reach a Vantu server at this address — ${UNAVAILABLE}`,
    shown: true,
    kind: "error",
  });
  await setup.close();

  const p = await h.open({ answers: null, hash: "#settings" });
  await p.page.waitForFunction(() => !document.getElementById("sync-status-line").hidden);
  for (const id of ["settings-status", "sync-status-line"]) {
    assert.equal((await statusOf(p.page, id)).text, `Could not load settings — ${UNAVAILABLE}`);
  }
  await p.page.click("label:has(#toggle-closeToTray)");
  await p.page.waitForFunction((t) => document.getElementById("settings-status").textContent === t, `Could not save setting — ${UNAVAILABLE}`);
  assert.equal(await p.page.isChecked("#toggle-closeToTray"), false);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("the page loads only its own files; screenshots of both views", async () => {
  await mkdir(outDir, { recursive: true });
  const setup = await h.open();
  await setup.page.fill("#server-input", "vantu.example.org");
  await setup.page.screenshot({ path: path.join(outDir, "setup.png") });
  const settings = await h.open({
    hash: "#settings",
    answers: { get_settings: { resolve: settingsAnswer() }, sync_get_state: { resolve: syncStateAnswer() } },
  });
  await settings.waitForCall("sync_get_state");
  await settings.page.screenshot({ path: path.join(outDir, "settings.png"), fullPage: true });
  for (const p of [setup, settings]) {
    assert.ok(p.requests.length > 0);
    for (const url of p.requests) assert.ok(url.startsWith(p.origin + "/"), url);
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});
