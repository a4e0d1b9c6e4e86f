// Start-up as a person sees it: nothing until the strings are in, the language choice, a
// library that cannot open, and the page's policy against inline scripts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { openApp, startTestHost, launchBrowser, recordCommands, waitFor } from "./harness.mjs";

const VERSION = "0.31.0";
const ready = (page) => page.waitForFunction(() => !document.documentElement.classList.contains("loading"));

test("nothing is visible until the strings are applied, then the page is in English", async () => {
  let releaseTable;
  const held = new Promise((resolve) => { releaseTable = resolve; });
  const app = await openApp({
    setup: async ({ host, page }) => {
      await host.invoke("set_setting", { key: "check_updates_on_startup", value: "0" });
      await page.route("**/i18n/en.json", async (route) => {
        await held;
        await route.continue();
      });
    },
  });
  try {
    const { page } = app;
    const look = () => page.evaluate(() => ({
      loading: document.documentElement.classList.contains("loading"),
      visibility: getComputedStyle(document.body).visibility,
      lang: document.documentElement.lang,
    }));
    assert.deepEqual(await look(), { loading: true, visibility: "hidden", lang: "it" });
    releaseTable();
    await ready(page);
    assert.deepEqual(await look(), { loading: false, visibility: "visible", lang: "en" });
    assert.deepEqual(await page.locator("#menubar .mb-item").allTextContents(), ["File", "Edit", "View", "?"]);
    assert.equal(await page.textContent("#status-label"), "Ready");
    assert.equal(await page.getAttribute("#tb-search", "placeholder"), "Search articles…");
    assert.equal(await page.getAttribute("#tb-add-feed", "title") !== null, true);
    await waitFor(async () => (await page.title()) === `Tidemoor ${VERSION}`, { what: "page title" });
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
  }
});

test("a library that cannot be opened shows its error, loads nothing and starts no refresh", async () => {
  let rec;
  const app = await openApp({
    // A file where the data folder should be: the folder cannot be created.
    prepare: async (dir) => {
      await mkdir(path.join(dir, "Varnholt"), { recursive: true });
      await writeFile(path.join(dir, "Varnholt", "Tidemoor"), "not a folder");
    },
    setup: async ({ page }) => { rec = recordCommands(page); },
    waitReady: true,
  });
  try {
    const { page, host } = app;
    const info = (await host.invoke("startup_info")).ok;
    assert.equal(typeof info.dbError, "string");
    const reason = `Database not available — ${info.dbError}`;
    await waitFor(async () => (await page.textContent("#status-label")) === `Error: ${reason}`, { what: "the error" });
    assert.equal(await page.getAttribute("#status-label", "title"), reason);
    // The window is still retitled; nothing else is asked of the library.
    await waitFor(async () => (await host.get("/test/title")).title === `Tidemoor ${VERSION}`, { what: "title" });
    assert.equal(await page.locator("#feed-tree li").count(), 0);
    assert.equal(await page.locator("#article-rows tr:not(.spacer)").count(), 0);
    for (const cmd of ["load_tree", "feed_icons", "refresh_feeds", "check_update", "load_articles"]) {
      assert.equal(rec.count(cmd), 0, cmd);
    }
    // The menus still open.
    await page.click('#menubar [data-menu="help"]');
    assert.equal(await page.locator(".menu .mi").count(), 3);
  } finally {
    await app.close();
  }
});

// One host and one browser for the language cases: each case is a fresh page whose system
// language (the test host's answer) and browser locale are given.
async function withHost(fn) {
  const host = await startTestHost();
  const browser = await launchBrowser();
  try {
    await host.invoke("set_setting", { key: "check_updates_on_startup", value: "0" });
    await host.invoke("set_setting", { key: "auto_refresh_on_startup", value: "0" });
    await fn(host, browser);
  } finally {
    await browser.close();
    await host.stop();
  }
}

// Opens the page; every table but English is answered by a small stand-in that names its
// language in the status text and writes a menu title with ampersands.
async function openIn(host, browser, { locale = "en-US", tables = true, missing = [] } = {}) {
  const context = await browser.newContext({ locale });
  await context.addInitScript({ content: await (await fetch(host.url + "/test/bridge.js")).text() });
  const page = await context.newPage();
  const asked = [];
  page.on("request", (r) => { const m = /\/i18n\/(.+)\.json$/.exec(r.url()); if (m) asked.push(m[1]); });
  for (const code of missing) {
    await page.route(`**/i18n/${code}.json`, (route) => route.fulfill({ status: 404, body: "not found" }));
  }
  if (tables) {
    await page.route(/\/i18n\/(?!en\.json).+\.json$/, (route) => {
      const code = /\/i18n\/(.+)\.json$/.exec(route.request().url())[1];
      route.fulfill({ contentType: "application/json",
        body: JSON.stringify({ status_ready: `ready:${code}`, menu_file: "&Fichier && Co" }) });
    });
  }
  await page.goto(host.url + "/index.html");
  await ready(page);
  return { page, asked, context };
}

test("the system language and then the browser's languages choose the translation", async () => {
  await withHost(async (host, browser) => {
    const cases = [
      // system language, browser locale, chosen code
      ["pt-BR", "en-US", "pt"],
      ["es-MX", "en-US", "es-419"],
      ["es-ES", "en-US", "es"],
      ["es", "en-US", "es"],
      ["zh-TW", "en-US", "zh-CN"],
      ["in-ID", "en-US", "id"],
      ["pt_BR", "en-US", "pt"],
      ["nl-NL", "de-DE", "de"],
      ["nl-NL", "nl-NL", "en"],
      ["", "fr-CA", "fr"],
    ];
    for (const [system, locale, code] of cases) {
      await host.post("/test/system-language", { language: system });
      const { page, asked, context } = await openIn(host, browser, { locale });
      try {
        const got = await page.evaluate(() => ({
          lang: document.documentElement.lang, status: document.getElementById("status-label").textContent,
        }));
        assert.equal(got.lang, code, `${system} / ${locale}`);
        assert.equal(got.status, code === "en" ? "Ready" : `ready:${code}`, `${system} / ${locale}`);
        assert.deepEqual(asked, code === "en" ? ["en"] : ["en", code], `${system} / ${locale}`);
        // Menu titles never show their ampersands; a doubled one stands for one.
        if (code !== "en") assert.equal(await page.textContent('[data-menu="file"]'), "Fichier & Co");
      } finally {
        await context.close();
      }
    }
  });
});

test("a stored language wins, a missing table leaves English, and Persian turns the text direction", async () => {
  await withHost(async (host, browser) => {
    await host.post("/test/system-language", { language: "de-DE" });
    // French is stored but its table answers with an error status: English, lang "en".
    await host.invoke("set_setting", { key: "language", value: "fr" });
    let open = await openIn(host, browser, { tables: false, missing: ["fr"] });
    try {
      assert.equal(await open.page.evaluate(() => document.documentElement.lang), "en");
      assert.equal(await open.page.textContent("#status-label"), "Ready");
      assert.deepEqual(open.asked, ["en", "fr"]);
    } finally {
      await open.context.close();
    }
    // A stored code that is not a language follows the system.
    await host.invoke("set_setting", { key: "language", value: "xx" });
    open = await openIn(host, browser);
    try {
      assert.equal(await open.page.evaluate(() => document.documentElement.lang), "de");
    } finally {
      await open.context.close();
    }
    await host.invoke("set_setting", { key: "language", value: "fa" });
    open = await openIn(host, browser);
    try {
      const { page } = open;
      const dir = () => page.evaluate(() => ({
        lang: document.documentElement.lang, rtl: document.documentElement.classList.contains("rtl-text"),
      }));
      assert.deepEqual(await dir(), { lang: "fa", rtl: true });
      // The panels keep their places: the tree stays at the left.
      const tree = await page.locator("#tree-panel").boundingBox();
      assert.equal(tree.x, 0);
      await page.evaluate(async () => (await import("/js/strings.js")).setLanguage("en"));
      assert.deepEqual(await dir(), { lang: "en", rtl: false });
    } finally {
      await open.context.close();
    }
  });
});

test("index.html carries the script policy, and an inline script does not run", async () => {
  const app = await openApp({ waitReady: true });
  try {
    const { page, host } = app;
    const r = await fetch(host.url + "/index.html");
    assert.equal(r.headers.get("content-security-policy"), "script-src 'self'; object-src 'none'; base-uri 'none'");
    const js = await fetch(host.url + "/js/app.js");
    assert.equal(js.headers.get("content-security-policy"), null);
    const ran = await page.evaluate(() => {
      window.inlineRan = false;
      const s = document.createElement("script");
      s.textContent = "window.inlineRan = true;";
      document.body.appendChild(s);
      const d = document.createElement("div");
      d.innerHTML = '<img src="data:," onerror="window.inlineRan = true">';
      document.body.appendChild(d);
      return new Promise((resolve) => setTimeout(() => resolve(window.inlineRan), 100));
    });
    assert.equal(ran, false);
    // The page's own module scripts run under the policy.
    assert.equal(await page.textContent("#status-label"), "Ready");
  } finally {
    await app.close();
  }
});

test("re-translating redraws the refresh button, the counters, the tooltips and the title", async () => {
  const de = {
    tb_refresh_all: "Alles aktualisieren", status_feeds: "Quellen: {count}  ", status_ready: "Bereit",
    atb_restore_none: "Nichts wiederherzustellen", title_portable_mode: "Portabel", menu_view: "&Ansicht",
    tb_tip_add_feed: "Neue Quelle", col_title: "Titel",
  };
  const app = await openApp({
    portable: true,
    setup: async ({ host, page }) => {
      await host.invoke("set_setting", { key: "check_updates_on_startup", value: "0" });
      await page.route(/\/i18n\/de\.json$/, (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify(de) }));
    },
    waitReady: true,
  });
  try {
    const { page, host } = app;
    await waitFor(async () => (await page.textContent("#status-feeds")) === "Feeds: 0  ", { what: "counters" });
    await page.evaluate(async () => {
      const core = await import("/js/core.js");
      const strings = await import("/js/strings.js");
      await strings.setLanguage("de");
      await core.retranslate();
    });
    assert.equal((await page.textContent("#tb-refresh-all")).trim(), "Alles aktualisieren");
    assert.equal(await page.textContent("#status-feeds"), "Quellen: 0  ");
    assert.equal(await page.textContent("#status-label"), "Bereit");
    assert.equal(await page.textContent('[data-menu="view"]'), "Ansicht");
    assert.equal(await page.textContent('#article-table th[data-col="0"]'), "Titel");
    assert.equal(await page.getAttribute("#atb-restore", "title"), "Nichts wiederherzustellen");
    await waitFor(async () => (await host.get("/test/title")).title === `Tidemoor ${VERSION} [Portabel]`, { what: "title" });
    assert.equal(await page.title(), `Tidemoor ${VERSION} [Portabel]`);
  } finally {
    await app.close();
  }
});
