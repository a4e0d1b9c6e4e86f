// A long list shows its first rows while the whole list comes, then the whole list takes their
// place without losing what the user did meanwhile; a newer node chosen meanwhile wins over both
// answers; first rows that cannot fill a screen are not shown alone.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  articleRows, items, listRow, openLibrary, pickFrom, rowTitles, selectedTitles, settle, treeNode, waitFor,
} from "./tree-lib.mjs";
import { bridgeMessage } from "./harness.mjs";

const PER_FEED = 1300;
const TOTAL = 2 * PER_FEED + 3;

// Two long feeds whose articles alternate by date, a short one, and three pinned articles: one
// among the newest, two among the oldest.
async function openBigLibrary(t) {
  const start = Date.UTC(2024, 4, 1, 8, 0, 0);
  const app = await openLibrary([
    { name: "Big", feeds: [
      { title: "A", items: items("A", PER_FEED, { start }) },
      { title: "B", items: items("B", PER_FEED, { start: start - 30000 }) },
    ] },
    { name: "Small", feeds: [{ title: "S", items: items("S", 3) }] },
  ], { refreshTimeout: 120000 });
  t.after(() => app.close());
  const idOf = new Map((await articleRows(app.host)).map((r) => [r[2], r[0]]));
  await app.host.invoke("set_articles_pinned", { ids: ["A 3", "A 1250", "B 1290"].map((x) => idOf.get(x)), pinned: true });
  return { ...app, idOf };
}

// Holds the page's load_articles answers that `holds(args)` picks (after the back end has
// answered them) until released; logs the arguments of every load_articles the page sends.
async function holdLists(page) {
  const rig = { sent: [], holds: () => false, held: [] };
  await page.route("**/bridge", async (route) => {
    const msg = bridgeMessage(route.request());
    if (msg?.cmd !== "load_articles") return route.continue();
    const { args } = msg;
    rig.sent.push(args);
    if (!rig.holds(args)) return route.continue();
    const response = await route.fetch();
    rig.held.push({ args, release: () => route.fulfill({ response }) });
  });
  return rig;
}

const isWhole = (args) => args.scope === "all" && !("limit" in args);
const isFirst = (args) => args.scope === "all" && "limit" in args;

// The list of All Feeds as the page shows it by date, newest first (ties in the back end's order).
async function byDate(host) {
  const rows = await articleRows(host);
  return rows.map((r, i) => ({ title: r[2], published: r[5], pinned: (r[6] & 2) !== 0, i }))
    .sort((a, b) => (a.published < b.published ? 1 : a.published > b.published ? -1 : a.i - b.i));
}

const attr = (page, name) => page.getAttribute("#table-scroll", name);
const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));

test("the first rows of a long list are replaced by the whole list, keeping what the user did meanwhile", async (t) => {
  const { page, host } = await openBigLibrary(t);
  const rig = await holdLists(page);
  rig.holds = isWhole;
  const view = await byDate(host);
  // The first 500 rows of the back end's order hold the three pinned ones; the two old ones
  // are not among the newest, so the first rows end before them.
  const shownCount = 500 - 2;

  await page.click("#feed-tree li.tn.all");
  await waitFor(() => rig.held.length === 1, { what: "the whole list asked and held" });
  await waitFor(async () => (await page.locator("#article-rows tr[data-id]").count()) > 0, { what: "the first rows drawn" });
  assert.deepEqual(rig.sent.map((a) => a.limit ?? null), [500, null]);
  const drawn = await rowTitles(page);
  assert.deepEqual(drawn, view.slice(0, drawn.length).map((r) => r.title));
  assert.ok(drawn.includes("A 3"), "the new pinned article in its place by date");
  assert.equal(await attr(page, "aria-busy"), "true", "the list still loads");
  assert.equal(await attr(page, "aria-rowcount"), "-1", "its length is not known yet");
  // The end of the first rows is the list's row at the same place.
  await page.evaluate(() => { const sc = document.getElementById("table-scroll"); sc.scrollTop = sc.scrollHeight; });
  await waitFor(async () => (await rowTitles(page)).at(-1) === view[shownCount - 1].title,
    { what: `the first rows ending with ${view[shownCount - 1].title}` });

  // Meanwhile: open one article, check another, scroll a little.
  await page.evaluate(() => { document.getElementById("table-scroll").scrollTop = 0; });
  await listRow(page, "A 2").click();
  await waitFor(async () => (await page.frameLocator("#article-view").locator("body").textContent()).includes("A 2"),
    { what: "A 2 in the preview" });
  await listRow(page, "B 4").locator(".chk").click();
  await waitFor(async () => (await listRow(page, "B 4").locator(".chk").getAttribute("class")).includes("checked"),
    { what: "B 4 checked" });
  await waitFor(async () => !(await listRow(page, "A 2").getAttribute("class")).includes("unread"), { what: "A 2 read" });
  await page.evaluate(() => { document.getElementById("table-scroll").scrollTop = 3 * 29; });
  await waitFor(() => page.evaluate(() => document.getElementById("table-scroll").scrollTop === 3 * 29), { what: "scrolled" });

  await rig.held[0].release();
  await waitFor(async () => (await attr(page, "aria-busy")) === null, { what: "the whole list in place" });
  assert.equal(await attr(page, "aria-rowcount"), String(TOTAL + 1));
  assert.equal(await page.evaluate(() => document.getElementById("table-scroll").scrollTop), 3 * 29, "the scroll stays");
  assert.deepEqual(await selectedTitles(page), ["A 2"]);
  assert.match(await listRow(page, "A 2").getAttribute("class"), /\bcurrent\b/);
  assert.doesNotMatch(await listRow(page, "A 2").getAttribute("class"), /\bunread\b/);
  assert.match(await listRow(page, "B 4").locator(".chk").getAttribute("class"), /\bchecked\b/);
  assert.ok((await page.frameLocator("#article-view").locator("body").textContent()).includes("A 2"), "A 2 stays open");
  // The whole list reaches its oldest article, the pinned old ones in their places.
  await page.evaluate(() => { const sc = document.getElementById("table-scroll"); sc.scrollTop = sc.scrollHeight; });
  await waitFor(async () => (await rowTitles(page)).at(-1) === view.at(-1).title, { what: "the last row of the whole list" });
  const tail = await rowTitles(page);
  assert.deepEqual(tail, view.slice(view.length - tail.length).map((r) => r.title));
});

test("a node chosen while a long list loads wins over both of its answers", async (t) => {
  const { page } = await openBigLibrary(t);
  const rig = await holdLists(page);
  const small = ["S 0", "S 1", "S 2"];
  const showsSmall = async () => JSON.stringify(await rowTitles(page)) === JSON.stringify(small) &&
    (await attr(page, "aria-busy")) === null;
  // The short feed chosen, then the held answer of All Feeds let through.
  const smallWinsOverHeld = async () => {
    await treeNode(page, "feed", "S").click();
    await waitFor(showsSmall, { what: "the short feed's rows" });
    await rig.held[0].release();
    await settle(page);
    await nextFrame(page);
    assert.ok(await showsSmall(), "the short feed's rows stay");
  };

  // While the whole list comes.
  rig.holds = isWhole;
  await page.click("#feed-tree li.tn.all");
  await waitFor(() => rig.held.length === 1, { what: "the whole list held" });
  await waitFor(async () => (await page.locator("#article-rows tr[data-id]").count()) > 0, { what: "the first rows drawn" });
  await smallWinsOverHeld();

  // While the first rows come: the whole list is then never asked.
  rig.holds = isFirst;
  rig.held = [];
  await page.click("#feed-tree li.tn.all");
  await waitFor(() => rig.held.length === 1, { what: "the first rows held" });
  await smallWinsOverHeld();
  assert.equal(rig.sent.filter(isWhole).length, 1, "only the first time asked the whole list");
});

test("first rows that cannot fill a screen wait for the whole list", async (t) => {
  const { page, host, idOf } = await openBigLibrary(t);
  const rig = await holdLists(page);
  rig.holds = isWhole;
  // The list before stays until the whole list is in.
  const unchangedWhileHeld = async (before) => {
    await waitFor(() => rig.held.length === 1, { what: "the whole list held" });
    await settle(page);
    await nextFrame(page);
    assert.deepEqual(await rowTitles(page), before, "no first rows alone");
    assert.equal(await attr(page, "aria-busy"), "true");
  };

  // Of the first rows only one is important and sure to begin the list.
  await pickFrom(page, "#atb-filter", "Important");
  await page.click("#feed-tree li.tn.all");
  await unchangedWhileHeld([]);
  await rig.held[0].release();
  await waitFor(async () => JSON.stringify(await rowTitles(page)) === JSON.stringify(["A 3", "A 1250", "B 1290"]),
    { what: "the three important articles" });

  // Without a filter, but the first 500 rows all pinned (old ones): the newest may be missing.
  await pickFrom(page, "#atb-filter", "Remove filters");
  await host.invoke("set_articles_pinned", {
    ids: Array.from({ length: 600 }, (_, i) => idOf.get(`B ${PER_FEED - 1 - i}`)), pinned: true,
  });
  await treeNode(page, "feed", "S").click();
  await waitFor(async () => (await rowTitles(page)).length === 3, { what: "the short feed's rows" });
  rig.held = [];
  await page.click("#feed-tree li.tn.all");
  await unchangedWhileHeld(["S 0", "S 1", "S 2"]);
  await rig.held[0].release();
  const view = await byDate(host);
  await waitFor(async () => {
    const drawn = await rowTitles(page);
    return drawn.length > 0 && JSON.stringify(drawn) === JSON.stringify(view.slice(0, drawn.length).map((r) => r.title));
  }, { what: "the newest articles of the whole list" });
  assert.equal(await attr(page, "aria-rowcount"), String(TOTAL + 1));
});
