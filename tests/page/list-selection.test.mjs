// Selection, check marks and action targets of the article list, driven by mouse and keys.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openLibrary, items, treeNode, rowTitles, waitFor, articleRows, listRow, chooseMenu, selectedTitles } from "./tree-lib.mjs";

const checkedTitles = (page) =>
  page.$$eval("#article-rows tr[data-id]", (rows) => rows.filter((r) => r.querySelector(".chk.checked"))
    .map((r) => r.querySelector(".c-text").textContent));

async function backend(host) {
  const rows = await articleRows(host);
  const by = (bit) => rows.filter((r) => r[6] & bit).map((r) => r[2]).sort();
  return { read: by(1), pinned: by(2) };
}

// An opened row is marked read only once its article has arrived: opening the next one before
// that overtakes it, and the overtaken one rightly stays unread. Waits until the back end has the
// mark and the row shows it.
async function openedAndRead(page, host, title) {
  await waitFor(async () => (await backend(host)).read.includes(title), { what: `${title} marked read` });
  await waitFor(async () => !(await listRow(page, title).getAttribute("class")).split(" ").includes("unread"), {
    what: `${title} shown read`,
  });
}

test("checks, Space, Shift+Down and the right press follow the selection rules", async () => {
  const app = await openLibrary([{ name: "Cat", feeds: [{ title: "Sel", items: items("s", 8) }] }]);
  const { page, host } = app;
  try {
    await treeNode(page, "feed", "Sel").click();
    await waitFor(async () => (await rowTitles(page)).length === 8, { what: "eight rows" });

    // A check box press checks only: no selection, nothing opened or marked read.
    await listRow(page, "s 0").locator(".chk").click();
    assert.deepEqual(await checkedTitles(page), ["s 0"]);
    assert.deepEqual(await selectedTitles(page), []);
    assert.equal(await page.getAttribute("#hdr-check", "data-state"), "partial");
    await listRow(page, "s 0").locator(".chk").click();
    assert.equal(await page.getAttribute("#hdr-check", "data-state"), "unchecked");

    // Three selected rows, one of them checked: Space checks all three, Space again none.
    // Each press opens its row; a row left before its article arrived is not marked read, so
    // the next press waits for the mark, as a person waits for the article.
    await listRow(page, "s 1").click();
    await openedAndRead(page, host, "s 1");
    await listRow(page, "s 2").click({ modifiers: ["Control"] });
    await openedAndRead(page, host, "s 2");
    await listRow(page, "s 3").click({ modifiers: ["Control"] });
    await openedAndRead(page, host, "s 3");
    await listRow(page, "s 2").locator(".chk").click();
    assert.deepEqual(await selectedTitles(page), ["s 1", "s 2", "s 3"]);
    assert.deepEqual(await checkedTitles(page), ["s 2"]);
    assert.equal(await page.evaluate(() => document.activeElement.id), "table-scroll");
    await page.keyboard.press("Space");
    assert.deepEqual(await checkedTitles(page), ["s 1", "s 2", "s 3"]);
    await page.keyboard.press("Space");
    assert.deepEqual(await checkedTitles(page), []);
    // Only opened rows were marked read: s 1 by the press, s 2 and s 3 by their Ctrl presses.
    await waitFor(async () => (await backend(host)).read.length === 3, { what: "three read" });
    assert.deepEqual((await backend(host)).read, ["s 1", "s 2", "s 3"]);

    // Shift+Down from the open article at position 4 selects positions 4 and 5 and opens 5.
    await listRow(page, "s 3").click();
    await page.keyboard.press("Shift+ArrowDown");
    assert.deepEqual(await selectedTitles(page), ["s 3", "s 4"]);
    await openedAndRead(page, host, "s 4");
    assert.match(await listRow(page, "s 4").getAttribute("class"), /^(?!.*\bunread\b).*\bselected\b/);
    // Plain Down moves the selection alone.
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await selectedTitles(page), ["s 5"]);
    await page.keyboard.press("Shift+ArrowUp");
    await page.keyboard.press("Shift+ArrowUp");
    assert.deepEqual(await selectedTitles(page), ["s 3", "s 4", "s 5"]);

    // A right press on a selected row keeps the selection; the menu acts on the selected rows.
    await listRow(page, "s 4").click({ button: "right" });
    assert.deepEqual(await selectedTitles(page), ["s 3", "s 4", "s 5"]);
    await chooseMenu(page, "Mark as important");
    await waitFor(async () => (await backend(host)).pinned.length === 3, { what: "three pinned" });
    assert.deepEqual((await backend(host)).pinned, ["s 3", "s 4", "s 5"]);
    await waitFor(async () => (await listRow(page, "s 4").locator(".badges svg").count()) === 1, { what: "pin badge" });

    // With a checked row the menu acts on the checked rows only; every target pinned: unpin.
    await listRow(page, "s 5").locator(".chk").click();
    await listRow(page, "s 3").click({ button: "right" });
    await chooseMenu(page, "Remove from Important");
    await waitFor(async () => (await backend(host)).pinned.length === 2, { what: "s 5 unpinned" });
    assert.deepEqual((await backend(host)).pinned, ["s 3", "s 4"]);

    // A right press on a row outside the selection selects it alone.
    await listRow(page, "s 7").click({ button: "right" });
    assert.deepEqual(await selectedTitles(page), ["s 7"]);
    await page.keyboard.press("Escape");
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
  }
});

test("Shift-click ranges from the anchor; Ctrl+Shift adds the range", async () => {
  const app = await openLibrary([{ name: "Cat", feeds: [{ title: "Sel", items: items("s", 8) }] }]);
  const { page } = app;
  try {
    await treeNode(page, "feed", "Sel").click();
    await waitFor(async () => (await rowTitles(page)).length === 8, { what: "eight rows" });
    await listRow(page, "s 1").click();
    await listRow(page, "s 3").click({ modifiers: ["Shift"] });
    assert.deepEqual(await selectedTitles(page), ["s 1", "s 2", "s 3"]);
    await listRow(page, "s 6").click({ modifiers: ["Control"] });
    await listRow(page, "s 7").click({ modifiers: ["Control", "Shift"] });
    assert.deepEqual(await selectedTitles(page), ["s 1", "s 2", "s 3", "s 6", "s 7"]);
    // Ctrl on a selected row takes it out.
    await listRow(page, "s 2").click({ modifiers: ["Control"] });
    assert.deepEqual(await selectedTitles(page), ["s 1", "s 3", "s 6", "s 7"]);
    // Page Down from the open row (s 2) moves a page less one row, within the list.
    await page.keyboard.press("PageDown");
    assert.deepEqual(await selectedTitles(page), ["s 7"]);
    await page.keyboard.press("Home");
    assert.deepEqual(await selectedTitles(page), ["s 0"]);
  } finally {
    await app.close();
  }
});
