// The layout around the panes: restored sizes, splitter limits and what they save, icon-only
// toolbars, the enabled states of the article buttons and the status counters. Also leaves a
// screenshot of the window for a person to look at.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { openApp, shotsDir, waitFor } from "./harness.mjs";
import { openLibrary, items } from "./tree-lib.mjs";

const W = 1200;
const H = 750;
const box = (page, sel) => page.locator(sel).boundingBox();
const setting = async (host, key) => (await host.invoke("get_setting", { key, default: "" })).ok;

async function openWithLayout(layout, viewport = { width: W, height: H }) {
  const app = await openApp({
    viewport,
    setup: async ({ host }) => {
      await host.invoke("set_setting", { key: "check_updates_on_startup", value: "0" });
      for (const [key, value] of Object.entries(layout)) await host.invoke("set_setting", { key, value });
    },
    waitReady: true,
  });
  // The tree is loaded after the layout is restored: then every stored size has been read.
  try {
    await waitFor(async () => (await app.page.textContent("#status-feeds")) !== "", { what: "start-up done" });
  } catch (e) {
    await app.close();
    throw e;
  }
  return app;
}

// The largest list pane that leaves the preview 200 pixels below the article toolbar.
async function listMax(page) {
  const right = await box(page, "#right");
  const bar = await box(page, "#article-toolbar");
  return right.height - bar.height - 201;
}

test("stored sizes are restored when they are in range, each bad one ignored on its own", async () => {
  const cases = [
    // stored tree, list, columns -> tree width, list height ("max": cut to the limit), column widths
    [{ layout_tree_width: "180", layout_list_height: "100", layout_col_widths: "[400, 10, 150]" }, 240, 300, [400, 130, 150]],
    [{ layout_tree_width: "400", layout_list_height: "5000", layout_col_widths: "not json" }, 240, "max", [380, 130, 130]],
    [{ layout_tree_width: "300", layout_list_height: "200", layout_col_widths: "[21, 20, 300, 999]" }, 300, 200, [21, 130, 300]],
    [{ layout_tree_width: "350", layout_list_height: "120", layout_col_widths: "{\"a\": 1}" }, 350, 120, [380, 130, 130]],
  ];
  for (const [layout, tree, list, cols] of cases) {
    const app = await openWithLayout(layout);
    try {
      const { page } = app;
      const what = JSON.stringify(layout);
      assert.equal((await box(page, "#tree-panel")).width, tree, what);
      const want = list === "max" ? await listMax(page) : list;
      assert.equal((await box(page, "#articles-pane")).height, want, what);
      const widths = await page.$$eval("#article-table th", (ths) => ths.slice(0, 3).map((th) => th.getBoundingClientRect().width));
      assert.deepEqual(widths, cols, what);
      assert.ok((await box(page, "#viewer-wrap")).height >= 200, what);
    } finally {
      await app.close();
    }
  }
});

test("splitters keep their limits, and the layout is saved when the button is released", async () => {
  const app = await openWithLayout({});
  try {
    const { page, host } = app;
    const drag = async (sel, dx, dy) => {
      const b = await box(page, sel);
      const x = b.x + b.width / 2;
      const y = b.y + b.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      // Over the preview frame too: the drag keeps the mouse.
      await page.mouse.move(x + dx / 2, y + dy / 2, { steps: 4 });
      await page.mouse.move(x + dx, y + dy, { steps: 4 });
      const during = await page.evaluate(() => document.body.className);
      await page.mouse.up();
      return during;
    };
    assert.match(await drag("#split-h", 60, 0), /resizing-h/);
    assert.equal((await box(page, "#tree-panel")).width, 300);
    await waitFor(async () => (await setting(host, "layout_tree_width")) === "300", { what: "tree width saved" });
    await drag("#split-h", -500, 0);
    assert.equal((await box(page, "#tree-panel")).width, 200);
    // Each release writes the sizes without waiting: the next drag starts once they are stored,
    // so that its own writes come last.
    await waitFor(async () => (await setting(host, "layout_tree_width")) === "200", { what: "tree width saved" });
    await drag("#split-h", 700, 300);
    assert.equal((await box(page, "#tree-panel")).width, 350);
    await waitFor(async () => (await setting(host, "layout_tree_width")) === "350", { what: "tree width saved" });
    assert.doesNotMatch(await page.evaluate(() => document.body.className), /resizing/);

    assert.match(await drag("#split-v", 0, -400), /resizing-v/);
    assert.equal((await box(page, "#articles-pane")).height, 120);
    await waitFor(async () => (await setting(host, "layout_list_height")) === "120", { what: "height saved" });
    await drag("#split-v", 0, 2000);
    const max = await listMax(page);
    assert.equal((await box(page, "#articles-pane")).height, max);
    assert.equal((await box(page, "#viewer-wrap")).height, 200);
    await waitFor(async () => (await setting(host, "layout_list_height")) === String(max), { what: "height saved" });
    // The three sizes are written side by side: each one is waited for.
    await waitFor(async () => (await setting(host, "layout_col_widths")) !== "", { what: "column widths saved" });
    assert.equal(await setting(host, "layout_col_widths"), "[380,130,130]");

    // The right button does not drag.
    const b = await box(page, "#split-h");
    await page.mouse.move(b.x, b.y + 100);
    await page.mouse.down({ button: "right" });
    await page.mouse.move(b.x - 100, b.y + 100);
    await page.mouse.up({ button: "right" });
    assert.equal((await box(page, "#tree-panel")).width, 350);
  } finally {
    await app.close();
  }
});

test("the column resizer grabs 3 pixels on each side of a header edge", async () => {
  const app = await openWithLayout({});
  try {
    const { page, host } = app;
    const widths = () => page.$$eval("#article-table th", (ths) => ths.map((th) => th.getBoundingClientRect().width));
    const sorted = () => page.$$eval("#article-table th", (ths) => ths.map((th) => th.className));
    const sortedBefore = await sorted();
    const before = await widths();
    for (const [col, offset] of [[1, 1], [0, -3]]) {
      const th = await box(page, `#article-table th[data-col="${col}"]`);
      const x = th.x + th.width + offset;
      const y = th.y + th.height / 2;
      assert.equal(await page.evaluate(([px, py]) => document.elementFromPoint(px, py).className, [x, y]), "col-resizer",
        `column ${col}, ${offset} px from its edge`);
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 50, y, { steps: 5 });
      await page.mouse.up();
    }
    const after = await widths();
    assert.deepEqual([after[0] - before[0], after[1] - before[1]], [50, 50]);
    assert.deepEqual(await sorted(), sortedBefore, "no header was sorted");
    await waitFor(async () => (await setting(host, "layout_col_widths")) === JSON.stringify([430, 180, 130]),
      { what: "column widths saved" });
  } finally {
    await app.close();
  }
});

test("narrow toolbars show icons only, with full names as tooltips, and switch back when wide", async () => {
  const app = await openWithLayout({ layout_tree_width: "350" }, { width: 760, height: 480 });
  try {
    const { page } = app;
    const look = (sel) => page.evaluate((s) => {
      const tb = document.querySelector(s);
      return { compact: tb.classList.contains("compact"),
        tips: Object.fromEntries([...tb.querySelectorAll(".tb-btn")].map((b) => [b.id, b.title])) };
    }, sel);
    await waitFor(async () => (await look("#list-toolbar")).compact, { what: "compact list toolbar" });
    const list = await look("#list-toolbar");
    assert.equal(list.tips["atb-restore"], "Undo removal");
    assert.equal(list.tips["atb-mark"], "Mark as");
    // Every button still fits: nothing is cut off at the right.
    for (const sel of ["#list-toolbar", "#article-toolbar"]) {
      const over = await page.$eval(sel, (tb) => tb.scrollWidth - tb.clientWidth);
      assert.ok(over <= 1, `${sel} overflows by ${over}`);
    }
    assert.equal((await look("#article-toolbar")).tips["atb-similar"], "Search similar");
    // In the smallest window the list gives way: the preview keeps 200 pixels above the status bar.
    const preview = await box(page, "#viewer-wrap");
    const status = await box(page, "#statusbar");
    assert.ok(preview.height >= 200, `preview ${preview.height}`);
    assert.equal(preview.y + preview.height, status.y);
    assert.equal(status.y + status.height, 480);
    // The tree toolbar's texts fit the widest tree panel with the window's fonts.
    let tree = await look("#tree-toolbar");
    assert.equal(tree.compact, false);
    assert.deepEqual(tree.tips, { "tb-add-category": "Add a new category", "tb-add-feed": "Add a new feed",
      "tb-refresh-all": "Download new articles of all feeds (F5)", "tb-remove-feed": "Remove the selected feed" });
    const fits = await page.$eval("#tree-toolbar", (tb) => tb.scrollWidth - tb.clientWidth);
    assert.ok(fits <= 1, `the tree toolbar overflows by ${fits}`);
    // A narrower panel: icons only, full names, spread over the toolbar.
    await page.$eval("#tree-panel", (p) => { p.style.width = "240px"; });
    await waitFor(async () => (await look("#tree-toolbar")).compact, { what: "compact tree toolbar" });
    tree = await look("#tree-toolbar");
    assert.deepEqual(tree.tips, { "tb-add-category": "Add category", "tb-add-feed": "Add feed",
      "tb-refresh-all": "Refresh all", "tb-remove-feed": "Remove" });
    const spread = await page.$$eval("#tree-toolbar .tb-btn", (bs) => bs.map((b) => b.getBoundingClientRect().x));
    assert.ok(spread[3] - spread[0] > 150, "the icons are spread over the toolbar");
    // Icons only: each sits in the middle of its button, no room kept for the hidden text.
    const offCentre = await page.$$eval("#tree-toolbar .tb-btn", (bs) => bs.map((b) => {
      const r = b.getBoundingClientRect();
      const i = b.querySelector("svg.ic").getBoundingClientRect();
      return Math.abs((i.left + i.right) / 2 - (r.left + r.right) / 2);
    }));
    assert.ok(offCentre.every((d) => d <= 0.5), JSON.stringify(offCentre));

    await page.setViewportSize({ width: 1600, height: 800 });
    await waitFor(async () => !(await look("#list-toolbar")).compact, { what: "wide list toolbar" });
    assert.equal((await look("#list-toolbar")).tips["atb-restore"], "No articles to restore");
    await waitFor(async () => !(await look("#article-toolbar")).compact, { what: "wide article toolbar" });
    assert.equal((await look("#article-toolbar")).tips["atb-similar"], "Search similar articles on Google");
    assert.equal((await page.textContent("#atb-similar")).trim(), "Search similar");
  } finally {
    await app.close();
  }
});

test("article buttons follow the open article, the targets and the last deletion", async () => {
  const app = await openLibrary([
    { name: "Tech", feeds: [{ title: "Alpha", items: items("Alpha", 3) }, { title: "Beta", items: items("Beta", 2) }] },
  ], { settings: { confirm_delete_article: "0", trash_enabled: "1" } });
  try {
    const { page } = app;
    const state = () => page.evaluate(() => {
      const ids = ["atb-open", "atb-copy", "atb-similar", "atb-mark", "atb-pin", "atb-highlight", "atb-delete", "atb-restore"];
      const out = Object.fromEntries(ids.map((id) => [id, !document.getElementById(id).disabled]));
      out.pinChecked = document.getElementById("atb-pin").classList.contains("checked");
      out.restoreTip = document.getElementById("atb-restore").title;
      out.restoreArticle = !document.getElementById("atb-restore-article").hidden;
      return out;
    });
    const none = { "atb-open": false, "atb-copy": false, "atb-similar": false, "atb-mark": false, "atb-pin": false,
      "atb-highlight": false, "atb-delete": false, "atb-restore": false, pinChecked: false,
      restoreTip: "No articles to restore", restoreArticle: false };
    assert.deepEqual(await state(), none);
    assert.equal(await page.textContent("#status-unread"), "Unread: 5  ");
    assert.equal(await page.textContent("#status-feeds"), "Feeds: 2  ");

    await page.click("#feed-tree li.tn.all");
    await page.waitForSelector("#article-rows tr[data-id]");
    await page.click("#article-rows tr[data-id] >> nth=0");
    const opened = { ...none, "atb-open": true, "atb-copy": true, "atb-similar": true, "atb-mark": true,
      "atb-pin": true, "atb-highlight": true, "atb-delete": true };
    await waitFor(async () => (await state())["atb-open"], { what: "article open" });
    assert.deepEqual(await state(), opened);
    await page.click("#atb-pin");
    await waitFor(async () => (await state()).pinChecked, { what: "pin checked" });
    await page.click("#atb-pin");
    await waitFor(async () => !(await state()).pinChecked, { what: "pin unchecked" });

    // A deletion: the undo button is enabled with the count in its tooltip.
    const rowsBefore = await page.locator("#article-rows tr[data-id]").count();
    await page.click("#atb-delete");
    await waitFor(async () => (await page.locator("#article-rows tr[data-id]").count()) === rowsBefore - 1, { what: "row gone" });
    await waitFor(async () => (await state())["atb-restore"], { what: "restore enabled" });
    assert.equal((await state()).restoreTip, "Restore the articles removed by the last deletion (1)");

    // A trash article shows "Restore article"; a normal one hides it again.
    await page.click("#feed-tree li.tn.trash");
    await page.waitForSelector("#article-rows tr[data-id^='-']");
    await page.click("#article-rows tr[data-id^='-'] >> nth=0");
    await waitFor(async () => (await state()).restoreArticle, { what: "restore article shown" });
    assert.equal(await page.isVisible("#atb-restore-article"), true);
    await page.click("#feed-tree li.tn.all");
    // Until its answer is in, the list still shows the trash rows.
    await page.waitForSelector("#article-rows tr[data-id]:not([data-id^='-'])");
    assert.equal(await page.locator("#article-rows tr[data-id^='-']").count(), 0);
    await page.click("#article-rows tr[data-id] >> nth=0");
    await waitFor(async () => !(await state()).restoreArticle, { what: "restore article hidden" });

    // Every feed read: the unread counter leaves the status bar.
    for (const id of Object.values(app.ids.feeds)) await app.host.invoke("mark_feed_read", { feedId: id });
    await page.evaluate(async () => (await import("/js/tree.js")).refreshTree());
    await waitFor(async () => !(await page.isVisible("#status-unread")), { what: "unread counter hidden" });
    assert.equal(await page.textContent("#status-unread"), "");
  } finally {
    await app.close();
  }
});

test("a screenshot of the window at 1200 × 750 for a person to look at", async () => {
  const app = await openLibrary([
    { name: "Technology", feeds: [{ title: "Alpha Weekly", items: items("Alpha story", 6, { author: "Ada" }) },
      { title: "Beta News", items: items("Beta headline", 4) }] },
    { name: "Science", feeds: [{ title: "Gamma Journal", items: items("Gamma paper", 3, { author: "Grace" }) }] },
  ]);
  try {
    const { page } = app;
    await page.setViewportSize({ width: W, height: H });
    await page.click("#feed-tree li.tn.all");
    await page.waitForSelector("#article-rows tr[data-id]");
    await page.click("#article-rows tr[data-id] >> nth=1");
    await waitFor(async () => !(await page.isDisabled("#atb-open")), { what: "article open" });
    // The preview draws the article once its answer is in.
    await waitFor(async () => (await page.frameLocator("#article-view").locator("body").getAttribute("class")) === "mode-article",
                  { what: "the article shown" });
    await page.screenshot({ path: path.join(shotsDir(), "page-1200x750.png") });
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
  }
});
