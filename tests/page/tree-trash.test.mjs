// The trash in the tree: its nodes and counts, restoring the last article of a trash feed, and
// emptying it.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  openLibrary, items, treeNode, treeTexts, rowTitles, waitFor, articleRows, ok, listRow, settle, stopClock,
  holdNextAnswer,
} from "./tree-lib.mjs";


test("restoring the last article of the selected trash feed moves the selection to the trash node", async () => {
  const app = await openLibrary([{
    name: "News", feeds: [{ title: "T1", items: items("one", 2) }, { title: "T2", items: items("two", 1) }],
  }], { settings: { trash_enabled: "1", confirm_delete_article: "0" } });
  const { page, host } = app;
  try {
    // One article of each feed goes to the trash.
    const rows = await articleRows(host);
    ok(await host.invoke("delete_articles", { ids: rows.filter((r) => r[2] === "one 1" || r[2] === "two 0").map((r) => r[0]) }));
    await page.reload();
    await page.waitForSelector("#feed-tree li.tn.trash");
    assert.deepEqual(await treeTexts(page), [
      "All Feeds  (1/1)", "News  (1/1)", "T1  (1/1)", "T2",
      "Trash  (2/2)", "News  (2/2)", "T1  (1/1)", "T2  (1/1)",
    ]);

    await treeNode(page, "trash-feed", "T2").click();
    await waitFor(async () => (await rowTitles(page)).join() === "two 0", { what: "T2's trash" });
    await listRow(page, "two 0").click();
    await page.locator("#atb-restore-article").waitFor();
    await page.click("#atb-restore-article");

    // T2 has nothing in the trash any more: the trash node is selected and its list shown.
    await waitFor(async () => (await page.textContent("#feed-tree li.tn.selected")).startsWith("Trash"), { what: "trash selected" });
    await waitFor(async () => (await rowTitles(page)).join() === "one 1", { what: "the trash list" });
    assert.equal(await page.textContent("#status-label"), "Articles restored: 1");
    assert.deepEqual((await treeTexts(page)).slice(4), ["Trash  (1/1)", "News  (1/1)", "T1  (1/1)"]);
    assert.deepEqual((await articleRows(host, "feed", app.ids.feeds.T2)).map((r) => r[2]), ["two 0"]);

    // Emptying the trash asks, then the trash shows no counter and its menu item is off.
    await page.locator("#feed-tree li.tn.trash").click({ button: "right" });
    await page.locator("#popup-layer .mi", { hasText: "Empty trash" }).click();
    await page.locator(".modal-overlay .dialog").waitFor();
    await page.locator('.modal-overlay [data-r="yes"]').click();
    await waitFor(async () => (await treeTexts(page)).at(-1) === "Trash", { what: "trash emptied" });
    await waitFor(async () => (await rowTitles(page)).length === 0, { what: "the trash list emptied" });
    assert.deepEqual(ok(await host.invoke("trash_counts")), []);
    assert.equal(await page.isDisabled("#atb-restore"), true);
    await page.locator("#feed-tree li.tn.trash").click({ button: "right" });
    assert.equal(await page.locator("#popup-layer .mi.disabled", { hasText: "Empty trash" }).count(), 1);
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
  }
});

test("trash rows in a list restore through the row menu; the trash node collapses and stays so", async () => {
  const app = await openLibrary([{ name: "News", feeds: [{ title: "T1", items: items("one", 3) }] }],
                                { settings: { trash_enabled: "1" } });
  const { page, host } = app;
  try {
    const rows = await articleRows(host);
    ok(await host.invoke("delete_articles", { ids: rows.map((r) => r[0]) }));
    await page.reload();
    await page.locator("#feed-tree li.tn.trash").click();
    await waitFor(async () => (await rowTitles(page)).length === 3, { what: "trash list" });
    await listRow(page, "one 0").click();
    await listRow(page, "one 1").click({ modifiers: ["Shift"] });
    await listRow(page, "one 1").click({ button: "right" });
    await page.locator("#popup-layer .mi", { hasText: "Restore article" }).click();
    await waitFor(async () => (await rowTitles(page)).join() === "one 2", { what: "two restored" });
    // The row that took the open one's place opened, and was so marked read.
    await waitFor(async () => (await page.locator("#article-rows tr.selected:not(.unread)").count()) === 1, { what: "one 2 open" });
    assert.deepEqual((await articleRows(host)).map((r) => r[2]).sort(), ["one 0", "one 1"]);
    // The count is shown once the tree has been reloaded, which may end after the row opened.
    await waitFor(async () => (await page.textContent("#status-label")) === "Articles restored: 2",
                  { what: "the restored count" });

    await page.locator("#feed-tree li.tn.trash").dblclick();
    await waitFor(async () => (await treeTexts(page)).slice(-1).join() === "Trash  (0/1)",
                  { what: "trash counter after the restore" });
    await waitFor(async () => ok(await host.invoke("get_setting", { key: "trash_expanded", default: "" })) === "0",
                  { what: "collapse stored" });
    await page.reload();
    await page.waitForSelector("#feed-tree li.tn.trash");
    await waitFor(async () => (await treeTexts(page)).slice(-1).join() === "Trash  (0/1)",
                  { what: "trash counter after a reload" });
  } finally {
    await app.close();
  }
});

test("a tree reload answered before a deletion and read after it does not take back the trash", async (t) => {
  const app = await openLibrary([{ name: "News", feeds: [{ title: "T1", items: items("one", 3) }] }],
                                { settings: { trash_enabled: "1", confirm_delete_article: "0" } });
  t.after(() => app.close());
  const { page, host, ids } = app;
  // Timers move only when told to: the tree reloads that opening articles schedule stay put.
  await stopClock(page);
  // The next trash_counts is answered by the back end at once, but reaches the page when released.
  const hold = await holdNextAnswer(page, "trash_counts");
  await treeNode(page, "feed", "T1").click();
  await waitFor(async () => (await rowTitles(page)).length === 3, { what: "T1's rows" });

  // A refresh's coalesced tree reload, answered with an empty trash and held.
  hold.arm();
  await host.post("/test/emit", { event: "refresh-feed-done", payload: { feedId: ids.feeds.T1, new: 0, total: 3, error: "" } });
  // The event reaches the page on its own time; its reload waits 300 ms on the page's clock.
  await waitFor(async () => {
    await page.clock.runFor(400);
    return hold.release !== null;
  }, { what: "a tree reload answered and held" });
  // A deletion meanwhile: its own reload shows the trashed article.
  await listRow(page, "one 0").click();
  await waitFor(async () => !(await listRow(page, "one 0").getAttribute("class")).includes("unread"), { what: "one 0 read" });
  await page.keyboard.press("Delete");
  const trash = async () => JSON.stringify((await treeTexts(page)).slice(3));
  const withTrash = JSON.stringify(["Trash  (0/1)", "News  (0/1)", "T1  (0/1)"]);
  await waitFor(async () => (await trash()) === withTrash, { what: "the trash shown" });

  await hold.release();
  // The held answer read, then a round trip more.
  await settle(page);
  await settle(page);
  assert.equal(await trash(), withTrash);
});
