// The focus stays where the user works: after a popup-menu entry, a drop-down entry, a toolbar
// button or a dialog one of them opened, it is back on the list or the tree that had it, and the
// focused container and its current row show a ring (screenshots of both preview looks).
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { shotsDir } from "./harness.mjs";
import { openLibrary, items, treeNode, listRow, chooseMenu, pickFrom, settle, waitFor } from "./tree-lib.mjs";
import { focused, tabTo } from "./keyboard-lib.mjs";

const shots = path.join(shotsDir(), "keyboard-shots");
mkdirSync(shots, { recursive: true });

const LIBRARY = [
  { name: "News", feeds: [{ title: "Daily", items: items("d", 5) }, { title: "Weekly", items: items("w", 2) }] },
];

const dialogClosed = (page) => page.locator(".modal-overlay").waitFor({ state: "detached" });

test("after menu entries, drop-down entries, toolbar buttons and their dialogs the focus is back on the list or the tree", async (t) => {
  const app = await openLibrary(LIBRARY);
  t.after(() => app.close());
  const { page } = app;
  await treeNode(page, "feed", "Daily").click();
  await listRow(page, "d 1").click();

  // [what, the container that had the focus, the steps]
  const cases = [
    ["list popup-menu entry", "table-scroll", async () => {
      await listRow(page, "d 1").click({ button: "right" });
      await chooseMenu(page, "Mark as important");
    }],
    ["list popup submenu entry", "table-scroll", async () => {
      await listRow(page, "d 1").click({ button: "right" });
      await chooseMenu(page, "Highlight", "Blue");
    }],
    ["drop-down entry", "table-scroll", () => pickFrom(page, "#atb-highlight", "Red")],
    ["drop-down submenu entry", "table-scroll", async () => {
      await pickFrom(page, "#atb-filter", "Remove filters");
    }],
    ["toolbar button", "table-scroll", () => page.click("#atb-pin")],
    ["toolbar button that opens a dialog", "table-scroll", async () => {
      await page.click("#tb-add-category");
      await page.locator(".modal-overlay .dialog").waitFor();
      await page.keyboard.press("Escape");
      await dialogClosed(page);
    }],
    ["menubar entry that opens a dialog", "table-scroll", async () => {
      await page.click('#menubar [data-menu="edit"]');
      await chooseMenu(page, "Settings…");
      await page.locator(".modal-overlay .dialog").waitFor();
      await page.locator(".modal-overlay .dlg-close").click();
      await dialogClosed(page);
    }],
    ["tree popup-menu entry", "feed-tree", async () => {
      await treeNode(page, "feed", "Daily").click({ button: "right" });
      await chooseMenu(page, "Mark all as read");
    }],
    ["tree popup entry that opens a dialog", "feed-tree", async () => {
      await treeNode(page, "category", "News").click({ button: "right" });
      await chooseMenu(page, "Rename…");
      await page.locator(".modal-overlay .dialog").waitFor();
      await page.locator(".modal-overlay .btn-cancel").click();
      await dialogClosed(page);
    }],
    ["tree toolbar button after the tree", "feed-tree", () => page.click("#tb-refresh-all")],
  ];
  for (const [what, container, steps] of cases) {
    // The container gets the focus as a person gives it: a click on the current row or node.
    if (container === "table-scroll") await listRow(page, "d 1").click();
    else await treeNode(page, "feed", "Daily").click();
    assert.equal(await focused(page), container, `${what}: before`);
    await steps();
    await settle(page);
    assert.equal(await focused(page), container, what);
  }
  // And the keys go on working there: Down opens the next row.
  await listRow(page, "d 1").click();
  await page.click("#atb-pin");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.textContent("#article-rows tr.selected .c-text"), "d 2");
});

// The ring's look: the outline of the focused container and the inner line of its current row.
function rings(page) {
  return page.evaluate(() => {
    const outline = (el) => {
      const cs = getComputedStyle(el);
      return cs.outlineStyle === "none" ? null : `${cs.outlineWidth} ${cs.outlineStyle} ${cs.outlineColor}`;
    };
    const shadow = (el) => (el ? getComputedStyle(el).boxShadow : null);
    return {
      tree: outline(document.getElementById("tree-scroll")),
      node: shadow(document.querySelector("#feed-tree li.tn.selected")),
      list: outline(document.getElementById("table-scroll")),
      row: shadow(document.querySelector("#article-rows tr.current td")),
    };
  });
}

test("the focused tree or list and its current row show a ring from the keys, in both preview looks", async (t) => {
  const app = await openLibrary(LIBRARY);
  t.after(() => app.close());
  const { page } = app;
  const ACCENT = "rgb(232, 146, 56)";
  const WHITE = "rgb(255, 255, 255)";

  for (const look of ["light", "dark"]) {
    if (look === "dark") {
      await tabTo(page, "#theme-switch");
      await page.keyboard.press("Space");
      assert.equal(await page.getAttribute("#theme-switch", "aria-checked"), "true");
    }
    await tabTo(page, "#feed-tree", { back: look === "dark" });
    if (look === "light") {
      for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowDown");
    }
    await waitFor(async () => (await page.getAttribute("#table-scroll", "aria-busy")) === null, { what: "list loaded" });
    let r = await rings(page);
    assert.equal(r.tree, `1px solid ${ACCENT}`, look);
    assert.equal(r.node, `${WHITE} 0px 0px 0px 1px inset`, look);
    assert.equal(r.list, null);
    await page.screenshot({ path: path.join(shots, `focus-tree-${look}.png`) });

    await tabTo(page, "#table-scroll");
    if (look === "light") {
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
    }
    r = await rings(page);
    assert.equal(r.list, `1px solid ${ACCENT}`, look);
    assert.equal(r.tree, null, look);
    assert.ok(r.row.includes(`${WHITE} 0px 1px 0px 0px inset`), `${look}: ${r.row}`);
    await page.screenshot({ path: path.join(shots, `focus-list-${look}.png`) });
  }

  // Focus given with the mouse shows no ring.
  await treeNode(page, "feed", "Daily").click();
  assert.equal((await rings(page)).tree, null);
  await listRow(page, "d 3").click();
  const r = await rings(page);
  assert.equal(r.list, null);
  assert.equal(r.row, "none");
});

// A native dialog (a file chooser) can hand the window back with the focus outside the page's
// box; the keys then go back into the box instead of reaching the tree behind it.
test("a key arriving outside the open dialog goes back into it and does nothing behind it", async (t) => {
  const app = await openLibrary(LIBRARY);
  t.after(() => app.close());
  const { page } = app;
  await treeNode(page, "feed", "Daily").click();
  await page.click("#tb-add-category");
  const field = page.locator(".modal-overlay .cat-name");
  await field.waitFor();
  await page.keyboard.type("Tech");
  await page.evaluate(() => document.getElementById("feed-tree").focus());
  await page.keyboard.press("ArrowUp");
  await settle(page);
  assert.equal(await page.textContent("#feed-tree li.tn.selected .tn-label bdi"), "Daily");
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains("cat-name")), true);
  await page.keyboard.press("Escape");
  await dialogClosed(page);
  assert.equal(await focused(page), "feed-tree");
});
