// The article list as a virtual table: only the rows near the visible window exist, spacers keep
// the scroll height, and the view is sorted stably in the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { shotsDir } from "./harness.mjs";
import { openLibrary, items, treeNode, rowTitles, waitFor } from "./tree-lib.mjs";

const ROW_H = 29;

test("10,000 rows: a window of rows plus spacers, the last row at the bottom edge", async () => {
  const app = await openLibrary([{ name: "Big", feeds: [{ title: "Firehose", items: items("row", 10000) }] }]);
  const { page, host } = app;
  try {
    // A list container of 580 pixels: the pane's height is stored as the saved layout.
    await page.setViewportSize({ width: 1280, height: 1100 });
    const extra = await page.evaluate(() =>
      document.getElementById("articles-pane").offsetHeight - document.getElementById("table-scroll").clientHeight);
    await host.invoke("set_setting", { key: "layout_list_height", value: String(580 + extra) });
    await page.reload();
    await page.locator("#feed-tree li.tn.all").click();
    // A long list shows its first rows before the whole list, which is in once no longer busy.
    await waitFor(async () => (await rowTitles(page)).length > 0 &&
      (await page.getAttribute("#table-scroll", "aria-busy")) === null, { timeout: 30000, what: "the whole list" });
    const shape = () => page.evaluate(() => {
      const sc = document.getElementById("table-scroll");
      const body = document.getElementById("article-rows");
      const spacers = [...body.querySelectorAll("tr.vspacer")].map((tr) => tr.getBoundingClientRect().height);
      const rows = [...body.querySelectorAll("tr[data-id]")];
      return {
        clientHeight: sc.clientHeight,
        scrollHeight: sc.scrollHeight,
        head: document.querySelector("#article-table thead").offsetHeight,
        rows: rows.length,
        rowHeights: [...new Set(rows.map((r) => r.getBoundingClientRect().height))],
        spacers,
        firstSpacerFirst: body.firstElementChild.classList.contains("vspacer"),
        lastSpacerLast: body.lastElementChild.classList.contains("vspacer"),
      };
    });
    const top = await shape();
    assert.equal(top.clientHeight, 580);
    const windowRows = 44;
    assert.equal(top.rows, windowRows);
    assert.deepEqual(top.rowHeights, [ROW_H]);
    // At the top only the trailing spacer exists, and the scroll height is that of every row.
    assert.deepEqual(top.spacers, [(10000 - windowRows) * ROW_H]);
    assert.equal(top.lastSpacerLast, true);
    assert.equal(top.scrollHeight, top.head + 10000 * ROW_H);
    assert.deepEqual((await rowTitles(page)).slice(0, 3), ["row 0", "row 1", "row 2"]);

    // In the middle: a spacer on each side, the same number of rows.
    await page.evaluate(() => { document.getElementById("table-scroll").scrollTop = 5000 * 29; });
    await waitFor(async () => (await shape()).spacers.length === 2, { what: "two spacers" });
    const mid = await shape();
    assert.equal(mid.rows, windowRows);
    assert.equal(mid.firstSpacerFirst && mid.lastSpacerLast, true);
    assert.equal(mid.spacers[0] + mid.spacers[1] + mid.rows * ROW_H, 10000 * ROW_H);
    assert.ok((await rowTitles(page)).includes("row 5000"));

    // At the end the last row sits right above the container's bottom edge.
    await page.evaluate(() => { const sc = document.getElementById("table-scroll"); sc.scrollTop = sc.scrollHeight; });
    await waitFor(async () => (await rowTitles(page)).at(-1) === "row 9999", { what: "the last row drawn" });
    const end = await page.evaluate(() => {
      const sc = document.getElementById("table-scroll");
      const r = sc.getBoundingClientRect();
      const last = document.querySelector("#article-rows tr[data-id]:last-child").getBoundingClientRect();
      return { bottom: r.top + sc.clientTop + sc.clientHeight, lastBottom: last.bottom, rows: document.querySelectorAll("#article-rows tr[data-id]").length };
    });
    assert.equal(end.lastBottom, end.bottom);
    assert.ok(end.rows <= windowRows);
    await page.screenshot({ path: path.join(shotsDir(), "list-end.png") });

    // Keys move through the whole list without drawing it: End opens the last row.
    await page.locator("#article-rows tr[data-id]").first().click();
    await page.keyboard.press("Home");
    await waitFor(async () => (await page.textContent("#article-rows tr.selected .c-text")) === "row 0", { what: "Home" });
    await page.keyboard.press("End");
    await waitFor(async () => (await page.textContent("#article-rows tr.selected .c-text")) === "row 9999", { what: "End" });
    assert.ok((await shape()).rows <= windowRows);
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
  }
});

test("sorting by a column twice: ascending, then descending, equal keys in the back end's order", async () => {
  const t = (m) => new Date(Date.UTC(2024, 4, 1, 8, 30 - m, 15)).toISOString();
  const app = await openLibrary([{
    name: "Sort", feeds: [{
      title: "Letters", items: [
        { id: "a", title: "Beta", date: t(0), author: "Zed" },
        { id: "b", title: "alpha", date: t(1), author: "amy" },
        { id: "c", title: "beta", date: t(2), author: "Bob" },
        { id: "d", title: "Alpha", date: t(3), author: "" },
      ],
    }],
  }]);
  const { page } = app;
  try {
    await treeNode(page, "feed", "Letters").click();
    await waitFor(async () => (await rowTitles(page)).length === 4, { what: "four rows" });
    // Newest first at the start; the date column shows "YYYY-MM-DD HH:MM".
    assert.deepEqual(await rowTitles(page), ["Beta", "alpha", "beta", "Alpha"]);
    assert.equal(await page.getAttribute('th[data-col="1"]', "class"), "sorted desc");
    const dates = await page.$$eval("#article-rows tr[data-id] td:nth-child(2)", (tds) => tds.map((td) => td.textContent));
    assert.match(dates[0], /^2024-05-01 \d\d:\d\d$/);

    const header = (col) => page.locator(`th[data-col="${col}"] .th-label`);
    await header(0).click();
    assert.deepEqual(await rowTitles(page), ["alpha", "Alpha", "Beta", "beta"]);
    assert.equal(await page.getAttribute('th[data-col="0"]', "class"), "sorted asc");
    assert.equal(await page.getAttribute('th[data-col="1"]', "class"), "");
    await header(0).click();
    assert.deepEqual(await rowTitles(page), ["Beta", "beta", "alpha", "Alpha"]);
    assert.equal(await page.getAttribute('th[data-col="0"]', "class"), "sorted desc");

    // Author, lower case: the empty author first.
    await header(3).click();
    assert.deepEqual(await rowTitles(page), ["Alpha", "alpha", "beta", "Beta"]);

    // Pressing the header check box or a resizer does not sort.
    await page.click("#hdr-check");
    assert.deepEqual(await rowTitles(page), ["Alpha", "alpha", "beta", "Beta"]);
    assert.equal(await page.getAttribute("#hdr-check", "data-state"), "checked");
    assert.equal(await page.locator("#article-rows .chk.checked").count(), 4);
    await page.click("#hdr-check");
    assert.equal(await page.getAttribute("#hdr-check", "data-state"), "unchecked");
    assert.equal(await page.locator("#article-rows .chk.checked").count(), 0);
  } finally {
    await app.close();
  }
});

test("a column resize follows the pointer, keeps 40 pixels, and its release does not sort", async () => {
  const app = await openLibrary([{ name: "Sort", feeds: [{ title: "Letters", items: items("x", 3) }] }]);
  const { page, host } = app;
  try {
    await treeNode(page, "feed", "Letters").click();
    await waitFor(async () => (await rowTitles(page)).length === 3, { what: "rows" });
    const resizer = page.locator('th[data-col="1"] .col-resizer');
    const box = await resizer.boundingBox();
    // The grab area's half inside the date cell.
    const x = box.x + 1.5;
    const y = box.y + box.height / 2;
    const widthOf = () => page.$eval('th[data-col="1"]', (th) => th.getBoundingClientRect().width);
    const w0 = await widthOf();
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 57, y, { steps: 4 });
    assert.equal(await page.evaluate(() => document.body.classList.contains("resizing-h")), true);
    assert.equal(Math.round(await widthOf()), Math.round(w0 + 57));
    await page.mouse.move(x - 500, y, { steps: 4 });
    assert.equal(Math.round(await widthOf()), 40);
    await page.mouse.move(x + 20, y, { steps: 2 });
    await page.mouse.up();
    assert.equal(await page.evaluate(() => document.body.classList.contains("resizing-h")), false);
    // Still sorted by date, newest first.
    assert.equal(await page.getAttribute('th[data-col="1"]', "class"), "sorted desc");
    assert.deepEqual(await rowTitles(page), ["x 0", "x 1", "x 2"]);
    await waitFor(async () => {
      const v = (await host.invoke("get_setting", { key: "layout_col_widths", default: "" })).ok;
      return v && JSON.parse(v)[1] === Math.round(w0 + 20);
    }, { what: "saved column widths" });
  } finally {
    await app.close();
  }
});
