// Marking read, unread and highlighted from the toolbar: only visible targets are touched, and
// the tree's counters follow.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openLibrary, items, treeNode, treeTexts, rowTitles, waitFor, articleRows, ok, listRow, pickFrom } from "./tree-lib.mjs";

test("with a filter hiding some checked rows, actions touch only the visible checked rows", async () => {
  const app = await openLibrary([{ name: "Cat", feeds: [{ title: "Marks", items: items("m", 5) }] }]);
  const { page, host } = app;
  try {
    const rows = await articleRows(host);
    const id = (t) => rows.find((r) => r[2] === t)[0];
    ok(await host.invoke("set_articles_pinned", { ids: [id("m 0"), id("m 1")], pinned: true }));
    await treeNode(page, "feed", "Marks").click();
    await waitFor(async () => (await rowTitles(page)).length === 5, { what: "rows" });
    for (const t of ["m 0", "m 1", "m 2"]) await listRow(page, t).locator(".chk").click();

    // Important hides m 2: marking read and highlighting reach m 0 and m 1 only.
    await pickFrom(page, "#atb-filter", "Important");
    assert.deepEqual(await rowTitles(page), ["m 0", "m 1"]);
    assert.equal(await page.getAttribute("#hdr-check", "data-state"), "checked");
    await pickFrom(page, "#atb-mark", "Mark as read");
    await waitFor(async () => (await treeTexts(page)).includes("Marks  (3/5)"), { what: "tree counts" });
    const flags = async () => Object.fromEntries((await articleRows(host)).map((r) => [r[2], [r[6], r[7]]]));
    assert.deepEqual(await flags(), { "m 0": [3, ""], "m 1": [3, ""], "m 2": [0, ""], "m 3": [0, ""], "m 4": [0, ""] });
    await pickFrom(page, "#atb-highlight", "Blue");
    await waitFor(async () => (await flags())["m 1"][1] === "#3498db", { what: "highlighted" });
    assert.equal((await flags())["m 2"][1], "");
    await waitFor(async () => (await page.locator("#article-rows .badges .dot").count()) === 2, { what: "dots" });

    // Without the filter the checked m 2 counts again; unread takes all three back.
    await pickFrom(page, "#atb-filter", "Remove filters");
    assert.equal(await page.getAttribute("#hdr-check", "data-state"), "partial");
    await pickFrom(page, "#atb-mark", "Mark as unread");
    await waitFor(async () => (await treeTexts(page)).includes("Marks  (5/5)"), { what: "all unread" });
    await pickFrom(page, "#atb-highlight", "Remove highlight");
    await waitFor(async () => (await page.locator("#article-rows .badges .dot").count()) === 0, { what: "dots gone" });
    assert.deepEqual(await flags(), { "m 0": [2, ""], "m 1": [2, ""], "m 2": [0, ""], "m 3": [0, ""], "m 4": [0, ""] });
    assert.equal(await page.locator("#article-rows tr.unread").count(), 5);
  } finally {
    await app.close();
  }
});
