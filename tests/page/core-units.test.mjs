// Pure functions of the page, as tables, run inside the page on its real modules.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, launchBrowser, recordCommands, waitFor } from "./harness.mjs";
import { openLibrary, items } from "./tree-lib.mjs";

let app;
let rec;
test.before(async () => {
  app = await openApp({
    setup: async ({ host, page }) => {
      await host.invoke("set_setting", { key: "check_updates_on_startup", value: "0" });
      rec = recordCommands(page);
    },
    waitReady: true,
  });
});
test.after(() => app.close());

const inPage = (fn, arg) => app.page.evaluate(fn, arg);

test("qtFilters turns filter texts into dialog filters", async () => {
  const cases = [
    ["OPML files (*.opml *.xml);;All files (*)",
      [{ name: "OPML files", extensions: ["opml", "xml"] }, { name: "All files", extensions: ["*"] }]],
    ["Database files (*.db);;All files (*)",
      [{ name: "Database files", extensions: ["db"] }, { name: "All files", extensions: ["*"] }]],
    ["  Just a name  ", [{ name: "Just a name", extensions: ["*"] }]],
    ["Images (*.png   *.JPG) ", [{ name: "Images", extensions: ["png", "JPG"] }]],
    ["Odd (opml)", [{ name: "Odd", extensions: ["opml"] }]],
    ["Broken (*.x;;Fine (*.y)", [{ name: "Broken (*.x", extensions: ["*"] }, { name: "Fine", extensions: ["y"] }]],
    ["Name (a) tail", [{ name: "Name (a) tail", extensions: ["*"] }]],
  ];
  const got = await inPage(async (texts) => {
    const { qtFilters } = await import("/js/api.js");
    return texts.map((t) => qtFilters(t));
  }, cases.map((c) => c[0]));
  cases.forEach(([text, want], i) => assert.deepEqual(got[i], want, text));
});

test("tr: fallbacks, placeholders and the menu titles' ampersands", async () => {
  const cases = [
    // key, params, text
    ["status_feeds", { count: 3 }, "Feeds: 3  "],
    ["opml_import_body", null, "Feeds imported: {imported}\nDuplicates ignored: {duplicates}"],
    ["opml_import_body", { imported: 2 }, "Feeds imported: 2\nDuplicates ignored: {duplicates}"],
    ["status_refresh_progress", { i: 1, n: 10, title: "{n} & <b>" }, "Checking feed 1/10: {n} & <b>…"],
    ["no_such_key", { x: 1 }, "no_such_key"],
    ["menu_file", null, "File"],
    ["menu_help", null, "?"],
    ["action_about", { app_name: "Tidemoor" }, "About Tidemoor…"],
  ];
  const got = await inPage(async (list) => {
    const { tr } = await import("/js/strings.js");
    return list.map(([k, p]) => tr(k, p ?? undefined));
  }, cases.map(([k, p]) => [k, p]));
  cases.forEach(([k, , want], i) => assert.equal(got[i], want, k));
});

test("language tags map to the page's languages", async () => {
  const cases = [
    ["pt-BR", "pt"], ["PT", "pt"], ["es-MX", "es-419"], ["es-ES", "es"], ["es", "es"], ["es_AR", "es-419"],
    ["zh-TW", "zh-CN"], ["zh-Hans-CN", "zh-CN"], ["in-ID", "id"], ["id", "id"], ["de-AT", "de"],
    ["fa-IR", "fa"], ["nl-NL", null], ["", null], ["en-GB", "en"],
  ];
  const got = await inPage(async (tags) => {
    const { mapLanguage } = await import("/js/strings.js");
    return tags.map((t) => mapLanguage(t));
  }, cases.map((c) => c[0]));
  cases.forEach(([tag, want], i) => assert.equal(got[i], want, tag));
  const picks = await inPage(async () => {
    const { pickLanguage } = await import("/js/strings.js");
    return [pickLanguage(["nl-NL", "de-DE"]), pickLanguage(["nl", "xx"]), pickLanguage([])];
  });
  assert.deepEqual(picks, ["de", "en", "en"]);
});

test("the wrappers send their arguments under the command's keys and convert article rows", async () => {
  const results = await inPage(async () => {
    const { api, toRow } = await import("/js/api.js");
    const settled = (p) => p.then(() => "ok", (e) => (typeof e === "string" ? e : e.message));
    await settled(api.getSetting("some_key"));
    await settled(api.refreshFeeds("all"));
    await settled(api.placeFeed(7, 3));
    await settled(api.exportOpml("/nowhere/x.opml"));
    await settled(api.loadArticles("all"));
    return [[1, 2, "t", "u", "a", "p", 3, "#e74c3c"], [4, 5, "", "", "", "", 0, ""], [6, 7, "", "", "", "", 2, ""]]
      .map(toRow).map((r) => [r.id, r.feedId, r.isRead, r.isPinned, r.highlightColor]);
  });
  assert.deepEqual(results, [[1, 2, true, true, "#e74c3c"], [4, 5, false, false, ""], [6, 7, false, true, ""]]);
  await waitFor(() => rec.count("load_articles") >= 1, { what: "load_articles" });
  const args = (cmd) => rec.sent.filter((c) => c.cmd === cmd).at(-1).args;
  assert.deepEqual(rec.sent.find((c) => c.cmd === "get_setting" && c.args.key === "some_key").args,
    { key: "some_key", default: "" });
  assert.deepEqual(args("refresh_feeds"), { scope: "all", id: null });
  assert.deepEqual(args("place_feed"), { id: 7, categoryId: 3, before: null });
  assert.deepEqual(args("export_opml"), { path: "/nowhere/x.opml", categoryId: null });
  assert.deepEqual(args("load_articles"), { scope: "all", id: null, query: null });
});

test("the period of the refresh timer and the last-check texts", async () => {
  const got = await inPage(async () => {
    const { refreshPeriodMinutes, lastCheckText } = await import("/js/core.js");
    return {
      periods: ["abc", "0", "3", "-10", "90", "", " 15", "1440"].map(refreshPeriodMinutes),
      labels: [0, 1, 2, 59, 60, 125].map(lastCheckText),
    };
  });
  assert.deepEqual(got.periods, [60, 60, 5, 5, 90, 60, 15, 1440]);
  assert.deepEqual(got.labels, ["Last check: just now", "Last check: 1 min ago", "Last check: 2 min ago",
    "Last check: 59 min ago", "Last check: 1h ago", "Last check: 2h ago"]);
});

test("the article cache keeps the 80 newest stored and drops by feed, id or all", async () => {
  const got = await inPage(async () => {
    const m = await import("/js/core.js");
    m.cacheDrop({ all: true });
    for (let id = 1; id <= 81; id++) m.cachePut({ id, feedId: id % 2 ? 10 : 20, title: `a${id}` });
    const first = [m.cacheGet(1) ? 1 : 0, m.cacheGet(2) ? 1 : 0, m.cacheGet(81) ? 1 : 0];
    m.cachePut({ id: 2, feedId: 20, title: "again" }); // storing again makes it the newest
    m.cachePut({ id: 82, feedId: 20 });
    const second = [m.cacheGet(2)?.title ?? null, m.cacheGet(3) ? 1 : 0];
    m.cacheDrop({ feedId: 10 });
    const odd = [5, 7, 81].map((id) => (m.cacheGet(id) ? 1 : 0));
    m.cacheDrop({ ids: [4, 6] });
    const dropped = [4, 6, 8].map((id) => (m.cacheGet(id) ? 1 : 0));
    m.cacheDrop({ all: true });
    return { first, second, odd, dropped, after: m.cacheGet(8) ? 1 : 0 };
  });
  assert.deepEqual(got, { first: [0, 1, 1], second: ["again", 0], odd: [0, 0, 0], dropped: [0, 0, 1], after: 0 });
});

test("without the host bridge the page still comes up in English and every wrapper rejects", async () => {
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(app.host.url + "/index.html");
    await page.waitForFunction(() => !document.documentElement.classList.contains("loading"));
    assert.equal(await page.textContent('[data-menu="edit"]'), "Edit");
    const rejected = await page.evaluate(async () => {
      const { api } = await import("/js/api.js");
      return api.appVersion().then(() => "resolved", (e) => e.message);
    });
    assert.equal(rejected, "The host interface is not available");
  } finally {
    await browser.close();
  }
});

test("opening an article prefetches the next two and the previous row, and skips what is cached", async () => {
  // A library of 6 articles, the page opened on it.
  const lib = await openLibrary([{ name: "C", feeds: [{ title: "F", items: items("Story", 6) }] }]);
  try {
    const { page } = lib;
    const r = recordCommands(page);
    await page.click("#feed-tree li.tn.all");
    await page.waitForSelector("#article-rows tr[data-id]");
    const ids = await page.$$eval("#article-rows tr[data-id]", (trs) => trs.map((t) => Number(t.dataset.id)));
    assert.equal(ids.length, 6);
    const fetched = () => r.sent.filter((c) => c.cmd === "get_article").map((c) => c.args.id);
    await page.click("#article-rows tr[data-id] >> nth=2");
    await waitFor(() => fetched().length === 4, { what: "article and three neighbours" });
    assert.deepEqual(fetched(), [ids[2], ids[3], ids[4], ids[1]]);
    // The next row is cached: opening it fetches only the one neighbour not cached yet.
    await page.click("#article-rows tr[data-id] >> nth=3");
    await waitFor(() => fetched().length === 5, { what: "one more neighbour" });
    assert.deepEqual(fetched().slice(4), [ids[5]]);
    await waitFor(async () => (await page.textContent("#status-label")) === "Ready", { what: "no error" });
  } finally {
    await lib.close();
  }
});
