// The library tree: counters, the accent-folding feed filter, expansion, keys and the site icons.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openLibrary, items, treeNode, treeTexts, rowTitles, waitFor, ok } from "./tree-lib.mjs";

const LIBRARY = [
  { name: "News", expanded: false, feeds: [{ title: "Café News", items: items("cafe", 10) }] },
  { name: "Tech", feeds: [{ title: "Linux Weekly", items: items("linux", 2) }, { title: "Quiet", items: [] }] },
  { name: "Empty" },
];

test("counters, filter and expansion as a person sees them", async () => {
  const app = await openLibrary(LIBRARY);
  const { page, host } = app;
  try {
    // Three of Café News's ten articles stay unread.
    const cafe = await ok(await host.invoke("load_articles", { scope: "feed", id: app.ids.feeds["Café News"], query: null }));
    ok(await host.invoke("set_articles_read", { ids: cafe.slice(3).map((r) => r[0]), read: true }));
    await page.reload();
    await page.waitForSelector("#feed-tree li.tn.all");

    // News is collapsed: its feed is not drawn; every counter is name, two blanks, (unread/total).
    assert.deepEqual(await treeTexts(page), [
      "All Feeds  (5/12)", "News  (3/10)", "Tech  (2/2)", "Linux Weekly  (2/2)", "Quiet", "Empty",
    ]);
    assert.equal(await page.locator("#feed-tree li.tn.category.unread").count(), 2);
    assert.equal(await treeNode(page, "feed", "Quiet").getAttribute("class"), "tn feed");

    // Typing "cafe" finds Café News inside the collapsed category; the others vanish.
    await page.fill("#tb-feed-search", "  CAFE ");
    assert.deepEqual(await treeTexts(page), ["All Feeds  (5/12)", "News  (3/10)", "Café News  (3/10)"]);
    assert.equal(await page.isVisible("#feed-search-clear"), true);

    // Double clicks change nothing while filtering, neither on a category nor on All Feeds.
    await treeNode(page, "category", "News").dblclick();
    await page.locator("#feed-tree li.tn.all").dblclick();
    assert.deepEqual(await treeTexts(page), ["All Feeds  (5/12)", "News  (3/10)", "Café News  (3/10)"]);

    await page.fill("#tb-feed-search", "nothing like it");
    assert.deepEqual(await treeTexts(page), ["All Feeds  (5/12)", "No feeds found"]);
    assert.equal(await page.locator("#feed-tree li.tn-empty").count(), 1);

    // Escape empties the field and brings the whole tree back; News is still collapsed.
    await page.press("#tb-feed-search", "Escape");
    assert.equal(await page.inputValue("#tb-feed-search"), "");
    assert.equal(await page.isVisible("#feed-search-clear"), false);
    assert.deepEqual(await treeTexts(page), [
      "All Feeds  (5/12)", "News  (3/10)", "Tech  (2/2)", "Linux Weekly  (2/2)", "Quiet", "Empty",
    ]);
    const tree = ok(await host.invoke("load_tree"));
    assert.equal(tree.categories.find((c) => c.name === "News").isExpanded, false);

    // Without a filter a double click expands the category and stores it.
    await treeNode(page, "category", "News").dblclick();
    await waitFor(async () => (await treeTexts(page)).includes("Café News  (3/10)"), { what: "News expanded" });
    await waitFor(async () => ok(await host.invoke("load_tree")).categories.find((c) => c.name === "News").isExpanded,
                  { what: "expansion stored" });
    // All Feeds collapses in memory only.
    await page.locator("#feed-tree li.tn.all").dblclick();
    assert.deepEqual(await treeTexts(page), ["All Feeds  (5/12)"]);
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
  }
});

test("selecting nodes by mouse and keys loads their lists", async () => {
  const app = await openLibrary(LIBRARY);
  const { page } = app;
  try {
    await treeNode(page, "feed", "Linux Weekly").click();
    await waitFor(async () => (await rowTitles(page)).length === 2, { what: "Linux Weekly's list" });
    assert.deepEqual(await rowTitles(page), ["linux 0", "linux 1"]);
    assert.equal(await page.locator("#feed-tree li.tn.selected").count(), 1);

    // Down goes to the next drawn node (Quiet, no articles), Up twice to Tech's category.
    await page.focus("#feed-tree");
    await page.keyboard.press("ArrowDown");
    await waitFor(async () => (await rowTitles(page)).length === 0, { what: "Quiet's empty list" });
    assert.equal(await page.textContent("#feed-tree li.tn.selected"), "Quiet");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    assert.equal(await page.textContent("#feed-tree li.tn.selected"), "Tech  (2/2)");
    await waitFor(async () => (await rowTitles(page)).length === 2, { what: "Tech's list" });

    // A right press selects too, before its menu opens.
    await page.locator("#feed-tree li.tn.all").click({ button: "right" });
    assert.equal(await page.textContent("#feed-tree li.tn.selected"), "All Feeds  (12/12)");
    await waitFor(async () => (await rowTitles(page)).length === 12, { what: "all articles" });
    assert.ok(await page.isVisible("#popup-layer .menu"));
  } finally {
    await app.close();
  }
});

test("a site icon is drawn only for a base64 data address of a known image type", async () => {
  const app = await openLibrary(LIBRARY);
  const { page, host } = app;
  try {
    const id = app.ids.feeds["Linux Weekly"];
    const png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    const node = () => treeNode(page, "feed", "Linux Weekly");
    const quiet = app.ids.feeds.Quiet;
    const marks = ["AA==", "AQ==", "Ag==", "Aw==", "BA=="].map((b) => `data:image/gif;base64,${b}`);
    let n = 0;
    for (const [icon, shown] of [
      ["data:image/tiff;base64,AAAA", false],
      ["data:image/png;base64,AA-_", false],
      ["data:image/png;base64,AAAA\"><b>x</b>", false],
      ["https://example.com/favicon.ico", false],
      [png, true],
    ]) {
      await host.post("/test/emit", { event: "feed-icon", payload: { feedId: id, icon } });
      // Events arrive in order: once Quiet's (good) icon is drawn, the one before was handled.
      await host.post("/test/emit", { event: "feed-icon", payload: { feedId: quiet, icon: marks[n] } });
      const mark = marks[n++];
      await waitFor(async () => (await treeNode(page, "feed", "Quiet").locator("img").getAttribute("src").catch(() => "")) === mark,
                    { what: "the marker icon" });
      assert.equal(await node().locator("img").count(), shown ? 1 : 0, icon);
      assert.equal(await node().locator("svg.ic").count(), shown ? 0 : 1, icon);
      if (shown) assert.equal(await node().locator("img").getAttribute("src"), png);
    }
  } finally {
    await app.close();
  }
});
