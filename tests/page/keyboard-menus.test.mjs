// Menus without a mouse: the menubar from F10, Alt and Alt with an access letter, Left and Right
// between its menus; the toolbar drop-downs from Enter, Space and Down; the popup menu of the
// tree's current node and of the list's current row from Shift+F10 and the Menu key; none of
// them while a dialog is open. Every test drives the page with the keyboard only.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openLibrary, items, articleRows, recordCommands, settle, waitFor } from "./tree-lib.mjs";
import { focused, tabTo, openMenus, openTitle } from "./keyboard-lib.mjs";

const LIBRARY = [
  { name: "News", feeds: [{ title: "Daily", items: items("d", 4) }, { title: "Weekly", items: items("w", 2) }] },
  { name: "Other", feeds: [{ title: "Quiet", items: [] }] },
];

const FILE = ["Import OPML…", "Export OPML…", "Import DB…", "Export DB…", "Quit"];
const EDIT_FIRST = "Add category…";

// The library opened for test `t` (closed after it), the tree reached from the keys.
async function openAt(t, downs, options = {}) {
  const app = await openLibrary(LIBRARY, options);
  t.after(() => app.close());
  if (downs !== null) await treeAt(app.page, downs);
  return app;
}

// The tree from the keys: Tab to it and Down to the node at `downs`, then wait for its list.
async function treeAt(page, downs) {
  await tabTo(page, "#feed-tree");
  for (let i = 0; i < downs; i++) await page.keyboard.press("ArrowDown");
  await settle(page);
  await waitFor(async () => (await page.getAttribute("#table-scroll", "aria-busy")) === null, { what: "list loaded" });
}

test("F10 opens the first menu on its first entry; Left and Right go round the menubar; Escape gives the focus back", async (t) => {
  const app = await openAt(t, 1);
  const { page } = app;

  await page.keyboard.press("F10");
  assert.deepEqual(await openMenus(page), [{ rows: FILE, active: "Import OPML…" }]);
  assert.equal(await openTitle(page), "File");
  assert.equal(await page.getAttribute('#menubar [data-menu="file"]', "aria-expanded"), "true");
  assert.equal(await focused(page), "menu");

  const seen = [];
  for (const key of ["ArrowRight", "ArrowRight", "ArrowRight", "ArrowRight", "ArrowLeft"]) {
    await page.keyboard.press(key);
    seen.push([await openTitle(page), (await openMenus(page))[0].active]);
  }
  assert.deepEqual(seen, [["Edit", EDIT_FIRST], ["View", "Statistics…"], ["?", "Website"], ["File", "Import OPML…"],
    ["?", "Website"]]);

  // Up and Down within; a submenu-free entry keeps Right for the next menu.
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowDown");
  assert.equal((await openMenus(page))[0].active, "Add feed…");
  await page.keyboard.press("Escape");
  assert.deepEqual(await openMenus(page), []);
  assert.equal(await openTitle(page), null);
  assert.equal(await focused(page), "feed-tree");

  // F10 again while a menu is open closes it.
  await page.keyboard.press("F10");
  await page.keyboard.press("F10");
  assert.deepEqual(await openMenus(page), []);
  assert.equal(await focused(page), "feed-tree");

  // A menu opened with the mouse still starts with no entry highlighted.
  await page.click('#menubar [data-menu="file"]');
  assert.deepEqual(await openMenus(page), [{ rows: FILE, active: null }]);
  await page.keyboard.press("Escape");
});

test("Enter and Space choose a menubar entry; the dialog it opens gives the focus back to the list", async (t) => {
  const app = await openAt(t, 3);
  const { page } = app;
  await tabTo(page, "#table-scroll");
  await page.keyboard.press("ArrowDown");

  await page.keyboard.press("F10");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowUp");
  assert.equal((await openMenus(page))[0].active, "Settings…");
  await page.keyboard.press("Enter");
  await page.locator(".modal-overlay .dialog", { hasText: "Settings" }).waitFor();
  assert.deepEqual(await openMenus(page), []);
  await page.keyboard.press("Escape");
  await page.locator(".modal-overlay").waitFor({ state: "detached" });
  assert.equal(await focused(page), "table-scroll");

  // Space chooses too: View, Statistics.
  await page.keyboard.press("F10");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("Space");
  await page.locator(".modal-overlay .dialog", { hasText: "Statistics" }).waitFor();
  await page.keyboard.press("Enter");
  await page.locator(".modal-overlay").waitFor({ state: "detached" });
  assert.equal(await focused(page), "table-scroll");
  // The list still answers its keys: Down opens the next article.
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.textContent("#article-rows tr.selected .c-text"), "d 1");
});

test("Alt alone opens and closes the menubar; Alt with an access letter opens that menu, the letters underlined while Alt is held", async (t) => {
  const app = await openAt(t, 1, { settings: { language: "de" } });
  const { page } = app;
  const underlined = () => page.$$eval("#menubar .acc", (els) => els.map((e) => getComputedStyle(e).textDecorationLine));
  // "&Datei", "&Bearbeiten", "&Ansicht", "&?": the letter of each title sits in its own mark.
  assert.deepEqual(await page.$$eval("#menubar .acc", (els) => els.map((e) => e.textContent)), ["D", "B", "A", "?"]);
  assert.deepEqual(await underlined(), ["none", "none", "none", "none"]);

  await page.keyboard.down("Alt");
  assert.deepEqual(await underlined(), ["underline", "underline", "underline", "underline"]);
  await page.keyboard.press("b");
  assert.equal(await openTitle(page), "Bearbeiten");
  assert.equal((await openMenus(page))[0].active, "Kategorie hinzufügen …");
  await page.keyboard.press("a");
  assert.equal(await openTitle(page), "Ansicht");
  await page.keyboard.up("Alt");
  // Releasing Alt after a letter leaves the menu open.
  assert.equal(await openTitle(page), "Ansicht");
  assert.deepEqual(await underlined(), ["none", "none", "none", "none"]);
  await page.keyboard.press("Escape");
  assert.equal(await focused(page), "feed-tree");

  await page.keyboard.press("Alt");
  assert.equal(await openTitle(page), "Datei");
  assert.equal(await focused(page), "menu");
  await page.keyboard.press("Alt");
  assert.equal(await openTitle(page), null);
  assert.equal(await focused(page), "feed-tree");
  // Alt with a key that is no access letter opens nothing, and neither does its release.
  await page.keyboard.press("Alt+x");
  await page.keyboard.press("Alt+Shift");
  assert.deepEqual(await openMenus(page), []);
});

test("the toolbar drop-downs open with Enter, Space and Down on their first entry; a choice goes back to the list", async (t) => {
  const app = await openAt(t, 3);
  const { page, host, ids } = app;
  await tabTo(page, "#table-scroll");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");

  await tabTo(page, "#atb-mark", { back: true });
  await page.keyboard.press("Enter");
  assert.deepEqual(await openMenus(page), [{ rows: ["Mark as read", "Mark as unread"], active: "Mark as read" }]);
  assert.equal(await page.getAttribute("#atb-mark", "aria-expanded"), "true");
  // Escape without a choice: back to the button that opened it.
  await page.keyboard.press("Escape");
  assert.equal(await focused(page), "atb-mark");
  assert.equal(await page.getAttribute("#atb-mark", "aria-expanded"), "false");

  await page.keyboard.press("Space");
  assert.equal((await openMenus(page))[0].active, "Mark as read");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  assert.equal(await focused(page), "table-scroll");
  await waitFor(async () => {
    const rows = await articleRows(host, "feed", ids.feeds.Daily);
    return rows.find((r) => r[2] === "d 1")[6] === 0;
  }, { what: "d 1 marked unread" });

  await tabTo(page, "#atb-highlight", { back: true });
  await page.keyboard.press("ArrowDown");
  assert.equal((await openMenus(page))[0].active, "Red");
  await page.keyboard.press("Escape");
  // A disabled drop-down does not open: Filter is enabled, Mark as needs a target.
  await tabTo(page, "#atb-filter", { back: true });
  await page.keyboard.press("Enter");
  assert.equal((await openMenus(page))[0].active, "Important");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowRight");
  assert.equal((await openMenus(page))[1].active, "Red");
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
});

test("Shift+F10 and the Menu key open the menu of the tree's current node and of the list's current row", async (t) => {
  const app = await openAt(t, null);
  const { page, host, ids } = app;
  const sent = await recordCommands(page);

  // No node yet: the menu of no node.
  await tabTo(page, "#feed-tree");
  await page.keyboard.press("Shift+F10");
  assert.deepEqual(await openMenus(page), [{ rows: ["Add category"], active: "Add category" }]);
  await page.keyboard.press("Escape");
  assert.equal(await focused(page), "feed-tree");

  // Down to the feed Daily; its menu opens below the node on its first entry.
  for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ContextMenu");
  const menus = await openMenus(page);
  assert.equal(menus.length, 1);
  assert.equal(menus[0].active, "Edit feed…");
  assert.deepEqual(menus[0].rows.slice(0, 3), ["Edit feed…", "Refresh feed", "Mark all as read"]);
  const node = await page.locator('#feed-tree li.tn.selected').boundingBox();
  const menu = await page.locator("#popup-layer .menu").boundingBox();
  assert.ok(Math.abs(menu.y - (node.y + node.height)) < 2 && menu.x > node.x, JSON.stringify({ node, menu }));
  await page.keyboard.press("Escape");

  await page.keyboard.press("Shift+F10");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await waitFor(() => sent.some((c) => c.cmd === "refresh_feeds"), { what: "refresh of the feed" });
  assert.deepEqual(sent.find((c) => c.cmd === "refresh_feeds").args, { scope: "feed", id: ids.feeds.Daily });
  assert.equal(await focused(page), "feed-tree");

  // The list: nothing open and nothing checked, no menu. The refresh's reload of the list may
  // still be on its way, and the rows before it may have been overtaken: wait for the rows.
  await tabTo(page, "#table-scroll");
  await waitFor(async () => (await page.getAttribute("#table-scroll", "aria-busy")) === null &&
    (await page.locator("#article-rows tr[data-id]").count()) > 0, { what: "Daily's rows" });
  await page.keyboard.press("Shift+F10");
  assert.deepEqual(await openMenus(page), []);
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Shift+F10");
  const rowMenu = await openMenus(page);
  assert.equal(rowMenu[0].active, "Open in browser");
  // Mark as → Mark as unread, all from the keys.
  for (let i = 0; i < 2; i++) await page.keyboard.press("ArrowDown");
  assert.equal((await openMenus(page))[0].active, "Mark as");
  await page.keyboard.press("ArrowRight");
  assert.equal((await openMenus(page))[1].active, "Read");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  assert.equal(await focused(page), "table-scroll");
  await waitFor(async () => (await articleRows(host, "feed", ids.feeds.Daily)).find((r) => r[2] === "d 0")[6] === 0,
    { what: "d 0 unread again" });
  await settle(page);
});

test("none of these keys does anything while a dialog is open", async (t) => {
  const app = await openAt(t, 3);
  const { page } = app;
  await page.keyboard.press("F10");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("Enter");
  const dialog = page.locator(".modal-overlay .dialog", { hasText: "New category" });
  await dialog.waitFor();
  await page.keyboard.down("Alt");
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("alt-keys")), false);
  await page.keyboard.press("f");
  await page.keyboard.up("Alt");
  for (const key of ["F10", "Alt", "Shift+F10", "ContextMenu", "Alt+e"]) await page.keyboard.press(key);
  assert.deepEqual(await openMenus(page), []);
  assert.equal(await dialog.count(), 1);
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains("cat-name")), true);
  await page.keyboard.press("Escape");
  assert.equal(await focused(page), "feed-tree");
});

test("the tree: Right opens a closed category, Left closes an open one and then goes up; Up and Down keep their meaning", async (t) => {
  const app = await openAt(t, null);
  const { page, ids } = app;
  const sent = await recordCommands(page);
  await treeAt(page, 2);
  const selected = () => page.textContent("#feed-tree li.tn.selected .tn-label bdi");
  assert.equal(await selected(), "News");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await page.getAttribute("#feed-tree li.tn.selected", "aria-expanded"), "false");
  assert.equal(await page.locator('#feed-tree li.tn[data-type="feed"]').count(), 1);
  await page.keyboard.press("ArrowLeft");
  assert.equal(await selected(), "All Feeds");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowRight");
  assert.equal(await page.getAttribute("#feed-tree li.tn.selected", "aria-expanded"), "true");
  await page.keyboard.press("ArrowDown");
  assert.equal(await selected(), "Daily");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await selected(), "News");
  await settle(page);
  assert.deepEqual(sent.filter((c) => c.cmd === "set_category_expanded").map((c) => c.args),
    [{ id: ids.cats.News, expanded: false }, { id: ids.cats.News, expanded: true }]);
});

test("F10 and Alt with a letter also open the menubar from the preview, and Escape goes back there", async (t) => {
  const app = await openAt(t, 3);
  const { page } = app;
  await tabTo(page, "#table-scroll");
  await page.keyboard.press("ArrowDown");
  await waitFor(async () => (await page.frameLocator("#article-view").locator("body").textContent()).includes("d 0"),
    { what: "the article shown" });
  await tabTo(page, "#article-view");
  await page.keyboard.press("F10");
  assert.equal(await openTitle(page), "File");
  await page.keyboard.press("Escape");
  assert.equal(await focused(page), "article-view");
  await page.keyboard.press("Alt+v");
  assert.equal(await openTitle(page), "View");
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("alt-keys")), false);
  await page.keyboard.press("Escape");
  assert.equal(await focused(page), "article-view");
});
