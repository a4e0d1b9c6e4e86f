// Deleting articles: which row opens next, when the confirmation asks, and the undo.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openLibrary, items, treeNode, rowTitles, waitFor, articleRows, ok, listRow, selectedTitles } from "./tree-lib.mjs";

const titlesIn = async (host) => (await articleRows(host)).map((r) => r[2]).sort();
const readIn = async (host) => (await articleRows(host)).filter((r) => r[6] & 1).map((r) => r[2]).sort();
const dialog = (page) => page.locator(".modal-overlay .dialog");

async function showFeed(page, name, n) {
  await treeNode(page, "feed", name).click();
  await waitFor(async () => (await rowTitles(page)).length === n, { what: `${n} rows of ${name}` });
}

test("deleting the open middle, last and only row opens the row that takes its place", async () => {
  const app = await openLibrary([{
    name: "Cat", feeds: [{ title: "Five", items: items("d", 5) }, { title: "One", items: items("only", 1) }],
  }], { settings: { confirm_delete_article: "0" } });
  const { page, host } = app;
  try {
    await showFeed(page, "Five", 5);
    await listRow(page, "d 2").click();
    await waitFor(async () => (await readIn(host)).includes("d 2"), { what: "d 2 read" });
    await page.keyboard.press("Delete");
    await waitFor(async () => (await rowTitles(page)).length === 4, { what: "d 2 gone" });
    assert.deepEqual(await rowTitles(page), ["d 0", "d 1", "d 3", "d 4"]);
    assert.equal(await dialog(page).count(), 0);
    // The next row took the place, is open and so read.
    assert.deepEqual(await selectedTitles(page), ["d 3"]);
    await waitFor(async () => (await readIn(host)).join() === "d 3", { what: "d 3 opened" });
    assert.equal((await titlesIn(host)).includes("d 2"), false);

    // The last row: the new last row opens.
    await listRow(page, "d 4").click();
    await page.locator("#atb-delete").click();
    await waitFor(async () => (await rowTitles(page)).length === 3, { what: "d 4 gone" });
    assert.deepEqual(await selectedTitles(page), ["d 3"]);
    await waitFor(async () => (await page.frameLocator("#article-view").locator("body").getAttribute("class")) === "mode-article",
                  { what: "an article shown" });

    // The only row: nothing opens, the preview shows its empty page.
    await showFeed(page, "One", 1);
    await listRow(page, "only 0").click();
    await page.keyboard.press("Backspace");
    await waitFor(async () => (await rowTitles(page)).length === 0, { what: "empty list" });
    await waitFor(async () => (await page.frameLocator("#article-view").locator("body").getAttribute("class")) === "mode-empty",
                  { what: "the empty preview" });
    assert.equal(await page.isDisabled("#atb-delete"), true);
    assert.equal(await page.isDisabled("#atb-restore"), false);
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
  }
});

test("a special deletion always asks; the box against asking again stops only plain ones", async () => {
  const app = await openLibrary([{ name: "Cat", feeds: [{ title: "Six", items: items("p", 6) }] }],
                                { settings: { confirm_delete_article: "0" } });
  const { page, host } = app;
  try {
    const rows = await articleRows(host);
    const id = (t) => rows.find((r) => r[2] === t)[0];
    ok(await host.invoke("set_articles_pinned", { ids: [id("p 1")], pinned: true }));
    ok(await host.invoke("set_articles_highlight", { ids: [id("p 5")], color: "#2ecc71" }));
    await showFeed(page, "Six", 6);

    // Three rows, one pinned: the special confirmation, without the box, although the setting is "0".
    await listRow(page, "p 0").click();
    await listRow(page, "p 2").click({ modifiers: ["Shift"] });
    await page.keyboard.press("Delete");
    await dialog(page).waitFor();
    assert.equal(await dialog(page).locator(".dlg-title").textContent(), "Remove articles");
    assert.match(await dialog(page).locator(".msg-text").textContent(), /3 articles/);
    assert.equal(await dialog(page).locator(".dlg-check").count(), 0);
    await dialog(page).locator('[data-r="cancel"]').click();
    assert.equal((await titlesIn(host)).length, 6);
    assert.equal((await rowTitles(page)).length, 6);

    // A highlighted row alone is special too; Remove deletes it.
    await listRow(page, "p 5").click();
    await page.keyboard.press("Delete");
    await dialog(page).waitFor();
    assert.equal(await dialog(page).locator(".dlg-title").textContent(), "Remove article");
    await dialog(page).locator('[data-r="ok"]').click();
    await waitFor(async () => (await titlesIn(host)).length === 5, { what: "p 5 deleted" });

    // Plain deletions ask while the setting is "1"; ticking the box stores "0".
    ok(await host.invoke("set_setting", { key: "confirm_delete_article", value: "1" }));
    await listRow(page, "p 3").click();
    await page.keyboard.press("Delete");
    await dialog(page).waitFor();
    await dialog(page).locator(".dlg-check").click();
    await dialog(page).locator('[data-r="ok"]').click();
    await waitFor(async () => (await titlesIn(host)).length === 4, { what: "p 3 deleted" });
    assert.equal(ok(await host.invoke("get_setting", { key: "confirm_delete_article", default: "" })), "0");
    await listRow(page, "p 0").click();
    await page.keyboard.press("Delete");
    await waitFor(async () => (await titlesIn(host)).length === 3, { what: "p 0 deleted without asking" });
    assert.equal(await dialog(page).count(), 0);
    // The pinned one still asks.
    await listRow(page, "p 1").click();
    await page.keyboard.press("Delete");
    await dialog(page).waitFor();
    await page.keyboard.press("Escape");
    assert.deepEqual(await titlesIn(host), ["p 1", "p 2", "p 4"]);
  } finally {
    await app.close();
  }
});

test("undo restores and selects the 5 removed rows; a second undo does nothing", async () => {
  const app = await openLibrary([{ name: "Cat", feeds: [{ title: "Seven", items: items("u", 7) }] }],
                                { settings: { confirm_delete_article: "0" } });
  const { page, host } = app;
  try {
    await showFeed(page, "Seven", 7);
    assert.equal(await page.isDisabled("#atb-restore"), true);
    await listRow(page, "u 1").click();
    await listRow(page, "u 5").click({ modifiers: ["Shift"] });
    await page.keyboard.press("Delete");
    await waitFor(async () => (await rowTitles(page)).length === 2, { what: "five deleted" });
    assert.equal((await titlesIn(host)).length, 2);
    assert.equal(await page.isDisabled("#atb-restore"), false);

    await page.click("#atb-restore");
    await waitFor(async () => (await rowTitles(page)).length === 7, { what: "rows back" });
    assert.deepEqual(await selectedTitles(page), ["u 1", "u 2", "u 3", "u 4", "u 5"]);
    assert.equal(await page.textContent("#status-label"), "Articles restored: 5");
    assert.equal((await titlesIn(host)).length, 7);
    assert.equal(await page.isDisabled("#atb-restore"), true);

    // The second press: the button is off and nothing comes back from the back end either.
    await page.click("#atb-restore", { force: true });
    assert.equal(await page.textContent("#status-label"), "Articles restored: 5");
    assert.deepEqual(ok(await host.invoke("restore_removed")), []);
  } finally {
    await app.close();
  }
});
