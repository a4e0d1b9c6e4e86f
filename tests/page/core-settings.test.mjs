// What follows a saved settings dialog: a new language takes effect at once (texts, title),
// the same language does nothing, and the refresh timer starts again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { buildVersion, openApp, recordCommands, settle, waitFor } from "./harness.mjs";

const VERSION = buildVersion();

const TABLES = {
  fr: { status_ready: "Prêt", menu_file: "&Fichier", title_portable_mode: "Mode portable" },
  de: { status_ready: "Bereit", menu_file: "&Datei", title_portable_mode: "Portabel" },
};

async function saveSettings(page, language = null) {
  await page.click('#menubar [data-menu="edit"]');
  await page.locator(".menu .mi", { hasText: "Settings…" }).click();
  await page.waitForSelector(".modal-overlay .set-language");
  if (language) await page.selectOption(".modal-overlay .set-language", language);
  await page.click('.modal-overlay [data-r="ok"]');
  await page.waitForFunction(() => document.querySelectorAll(".modal-overlay").length === 0);
}

test("a language saved in the settings re-translates the window at once; the same one does nothing", async (t) => {
  let rec;
  let missing = null;
  const asked = [];
  const app = await openApp({
    portable: true,
    setup: async ({ host, page }) => {
      await host.invoke("set_setting", { key: "check_updates_on_startup", value: "0" });
      await host.post("/test/system-language", { language: "fr-FR" });
      rec = recordCommands(page);
      page.on("request", (r) => { const m = /\/i18n\/(.+)\.json$/.exec(r.url()); if (m) asked.push(m[1]); });
      await page.route(/\/i18n\/(fr|de)\.json$/, (route) => {
        const code = /\/i18n\/(.+)\.json$/.exec(route.request().url())[1];
        route.fulfill({ contentType: "application/json", body: JSON.stringify(TABLES[code]) });
      });
    },
    waitReady: true,
  });
  try {
    const { page, host } = app;
    // The settings dialog needs the data folder report of the back end.
    const info = await host.invoke("data_dir_info");
    if ("err" in info) missing = info.err;
    if (missing) {
      t.skip(`settings dialog cannot open: ${missing}`);
      return;
    }
    const title = async () => (await host.get("/test/title")).title;
    await waitFor(async () => (await title()) === `Tidemoor ${VERSION} [Mode portable]`, { what: "French title" });
    assert.equal(await page.textContent("#status-label"), "Prêt");
    assert.deepEqual(asked, ["en", "fr"]);
    // The timer reads its period again after the dialog has written it.
    const lastIndex = (cmd, key) => rec.sent.findLastIndex((c) => c.cmd === cmd && c.args.key === key);
    const timerRestarted = () =>
      lastIndex("get_setting", "refresh_interval_minutes") > lastIndex("set_setting", "refresh_interval_minutes");

    // Saved with the language that is already active (stored empty, the system is French).
    await saveSettings(page);
    await waitFor(() => lastIndex("set_setting", "refresh_interval_minutes") >= 0 && timerRestarted(),
      { what: "timer restarted" });
    // The last step after a save reads the language again and compares it with the one in use.
    await waitFor(() => lastIndex("get_setting", "language") > lastIndex("set_setting", "language"),
      { what: "language read again" });
    await settle(page);
    assert.deepEqual(asked, ["en", "fr"], "no table loaded again");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "fr");

    await saveSettings(page, "de");
    await waitFor(async () => (await page.textContent("#status-label")) === "Bereit", { what: "German status" });
    assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
    assert.equal(await page.textContent('[data-menu="file"]'), "Datei");
    await waitFor(async () => (await title()) === `Tidemoor ${VERSION} [Portabel]`, { what: "German title" });
    assert.equal(await page.title(), `Tidemoor ${VERSION} [Portabel]`);
    assert.deepEqual(asked, ["en", "fr", "de"]);
    // Texts without a German entry fall back to English.
    assert.equal(await page.getAttribute("#tb-search", "placeholder"), "Search articles…");
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
  }
});
