// Category and feed actions from the tree's context menus, checked in the tree and the back end.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openLibrary, items, treeNode, treeTexts, rowTitles, waitFor, articleRows, chooseMenu, ok } from "./tree-lib.mjs";

const LIBRARY = [
  { name: "News", feeds: [{ title: "N1", items: items("n1", 2) }, { title: "N2", items: items("n2", 1) }] },
  { name: "Tech", feeds: [{ title: "T1", items: items("t1", 1) }] },
];

async function menu(page, type, name, ...path) {
  const node = type === "all" ? page.locator("#feed-tree li.tn.all") : treeNode(page, type, name);
  await node.click({ button: "right" });
  await chooseMenu(page, ...path);
}
const dlg = (page) => page.locator(".modal-overlay .dialog");
const menuLabels = (page) => page.$$eval("#popup-layer .menu:first-child > *", (els) =>
  els.map((e) => (e.classList.contains("menu-sep") ? "-" : e.querySelector(".mi-text").textContent)));

async function layout(host) {
  const tree = ok(await host.invoke("load_tree"));
  return tree.categories.map((c) => [c.name, ...tree.feeds.filter((f) => f.categoryId === c.id).map((f) => f.title)]);
}

test("the menus of each node and the moves they offer", async () => {
  const app = await openLibrary(LIBRARY, { settings: { trash_enabled: "1" } });
  const { page, host } = app;
  try {
    await menu(page, "feed", "N1");
    assert.deepEqual(await menuLabels(page), ["Edit feed…", "Refresh feed", "Mark all as read", "Move", "Move to category", "-", "Remove feed"]);
    await page.keyboard.press("Escape");
    await menu(page, "category", "News");
    assert.deepEqual(await menuLabels(page), ["Add feed…", "Rename…", "Refresh category", "Export OPML…", "Move", "-", "Remove category"]);
    await page.keyboard.press("Escape");
    await menu(page, "all");
    assert.deepEqual(await menuLabels(page), ["Add category"]);
    await page.keyboard.press("Escape");
    await page.locator("#feed-tree li.tn.trash").click({ button: "right" });
    assert.deepEqual(await menuLabels(page), ["Empty trash"]);
    await page.keyboard.press("Escape");

    await menu(page, "feed", "N2", "Move", "Move to top");
    await waitFor(async () => (await layout(host))[0].join() === "News,N2,N1", { what: "N2 on top" });
    await menu(page, "category", "Tech", "Move", "Move up");
    await waitFor(async () => (await layout(host))[0][0] === "Tech", { what: "Tech first" });
    await waitFor(async () => (await treeTexts(page))[1].startsWith("Tech"), { what: "tree redrawn" });
    await menu(page, "feed", "N1", "Move to category", "Tech");
    await waitFor(async () => (await layout(host))[0].join() === "Tech,T1,N1", { what: "N1 in Tech" });

    // Mark all as read: the feed's counter loses its unread part.
    await menu(page, "feed", "N1", "Mark all as read");
    await waitFor(async () => (await treeTexts(page)).includes("N1  (0/2)"), { what: "N1 read" });
    assert.ok((await articleRows(host, "feed", app.ids.feeds.N1)).every((r) => r[6] & 1));
  } finally {
    await app.close();
  }
});

test("rename, add and remove categories; removing the selected feed empties the list", async () => {
  const app = await openLibrary(LIBRARY);
  const { page, host } = app;
  try {
    await menu(page, "category", "Tech", "Rename…");
    assert.equal(await dlg(page).locator(".cat-name").inputValue(), "Tech");
    await dlg(page).locator(".cat-name").fill("  Science  ");
    await dlg(page).locator('[data-r="ok"]').click();
    await waitFor(async () => (await layout(host))[1][0] === "Science", { what: "renamed" });
    await waitFor(async () => (await treeTexts(page)).includes("Science  (1/1)"), { what: "tree shows the name" });

    await menu(page, "all", null, "Add category");
    await dlg(page).locator(".cat-name").fill("Later");
    await page.keyboard.press("Enter");
    await waitFor(async () => (await layout(host)).length === 3, { what: "added" });
    await waitFor(async () => (await treeTexts(page)).at(-1) === "Later", { what: "tree shows it" });

    // The question names the feeds that go with the category; No keeps everything.
    await menu(page, "category", "News", "Remove category");
    assert.equal(await dlg(page).locator(".msg-text").textContent(),
                 "Remove category '\u2068News\u2069'?\nIt contains 2 feeds that will also be deleted.");
    await dlg(page).locator('[data-r="no"]').click();
    assert.equal((await layout(host)).length, 3);

    await treeNode(page, "feed", "N1").click();
    await waitFor(async () => (await rowTitles(page)).length === 2, { what: "N1's list" });
    await page.click("#tb-remove-feed");
    assert.equal(await dlg(page).locator(".msg-text").textContent(), "Remove '\u2068N1\u2069'?\nAll its articles will be deleted.");
    await dlg(page).locator('[data-r="yes"]').click();
    await waitFor(async () => (await rowTitles(page)).length === 0, { what: "list emptied" });
    assert.equal(await page.locator("#feed-tree li.tn.selected").count(), 0);
    assert.deepEqual((await layout(host))[0], ["News", "N2"]);

    // Without a selected feed the remove button warns.
    await page.click("#tb-remove-feed");
    await dlg(page).filter({ hasText: "No feed selected" }).waitFor();
    await page.keyboard.press("Escape");
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
  }
});

test("adding a feed without any category warns; an address already listed is a duplicate", async () => {
  const app = await openLibrary([]);
  const { page, host } = app;
  try {
    await page.click("#tb-add-feed");
    await dlg(page).filter({ hasText: "Please create at least one category first." }).waitFor();
    assert.equal(await dlg(page).locator(".dlg-title").textContent(), "No category");
    await page.keyboard.press("Escape");
    const cat = ok(await host.invoke("add_category", { name: "Only" }));
    ok(await host.invoke("add_feed", { categoryId: cat, title: "Known", url: "http://127.0.0.1:9/known.xml", feedType: "rss" }));
    await page.reload();
    await page.waitForSelector("#feed-tree li.tn.feed");
    await page.click("#tb-add-feed");
    await dlg(page).locator("input").first().fill("http://127.0.0.1:9/known.xml");
    await dlg(page).locator('.dlg-buttons [data-r="ok"], .dlg-buttons .btn:not(.btn-cancel)').last().click();
    await dlg(page).filter({ hasText: "This URL is already in the feed list." }).waitFor();
    assert.equal(await dlg(page).last().locator(".dlg-title").textContent(), "Duplicate feed");
    assert.equal(ok(await host.invoke("load_tree")).feeds.length, 1);
  } finally {
    await app.close();
  }
});
