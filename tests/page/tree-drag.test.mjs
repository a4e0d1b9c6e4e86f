// Dragging feeds in the tree with real mouse events: the 6-pixel threshold, drops before and
// after feeds, into a collapsed category, on the dragged feed itself, and Escape.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openLibrary, treeNode, treeTexts, recordCommands, waitFor, ok, stopClock } from "./tree-lib.mjs";

const LIBRARY = [
  { name: "Alpha", feeds: [{ title: "A1" }, { title: "A2" }, { title: "A3" }] },
  { name: "Beta", expanded: false, feeds: [{ title: "B1" }] },
];

async function order(host) {
  const tree = ok(await host.invoke("load_tree"));
  const out = {};
  for (const c of tree.categories) {
    out[c.name] = tree.feeds.filter((f) => f.categoryId === c.id).map((f) => f.title);
  }
  out.expanded = tree.categories.filter((c) => c.isExpanded).map((c) => c.name);
  return out;
}

async function centre(locator, dy = 0) {
  const b = await locator.boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 + dy, box: b };
}

test("a feed drag: threshold, drop before a feed, drop on itself, Escape, drop into a collapsed category", async () => {
  const app = await openLibrary(LIBRARY);
  const { page, host } = app;
  try {
    const sent = await recordCommands(page);
    const places = () => sent.filter((c) => c.cmd === "place_feed");
    const { mouse } = page;

    // Under 6 pixels (3 + 2) is a plain click: the feed is selected, nothing moves.
    let p = await centre(treeNode(page, "feed", "A1"));
    await mouse.move(p.x, p.y);
    await mouse.down();
    await mouse.move(p.x + 3, p.y + 2, { steps: 2 });
    assert.equal(await page.evaluate(() => document.body.classList.contains("dragging-feed")), false);
    await mouse.up();
    assert.equal(await page.textContent("#feed-tree li.tn.selected"), "A1");
    assert.equal(await page.locator(".drag-ghost").count(), 0);

    // A drop on the dragged feed itself does nothing.
    await mouse.move(p.x, p.y);
    await mouse.down();
    await mouse.move(p.x + 10, p.y + 4, { steps: 3 });
    assert.equal(await page.evaluate(() => document.body.classList.contains("dragging-feed")), true);
    assert.equal(await page.textContent(".drag-ghost"), "A1");
    assert.equal(await page.isVisible("#tree-scroll .drop-line"), false);
    await mouse.up();
    assert.equal(await page.evaluate(() => document.body.classList.contains("dragging-feed")), false);
    assert.equal(await page.locator(".drag-ghost, .drop-line").count(), 0);

    // The lower half of A2 means after A2, which is before A3; the line sits at A2's bottom edge.
    const a2 = await centre(treeNode(page, "feed", "A2"), 6);
    await mouse.move(p.x, p.y);
    await mouse.down();
    await mouse.move(a2.x, a2.y, { steps: 5 });
    const line = await page.locator("#tree-scroll .drop-line").boundingBox();
    assert.ok(line, "drop line shown");
    assert.equal(Math.round(line.y), Math.round(a2.box.y + a2.box.height - 1));
    assert.equal(Math.round(line.x), Math.round(a2.box.x + 30));
    const ghost = await page.locator(".drag-ghost").boundingBox();
    assert.deepEqual([Math.round(ghost.x), Math.round(ghost.y)], [Math.round(a2.x + 12), Math.round(a2.y + 8)]);
    await mouse.up();
    await waitFor(async () => (await order(host)).Alpha.join() === "A2,A1,A3", { what: "A1 after A2" });
    assert.deepEqual(places().map((c) => c.args), [{ id: app.ids.feeds.A1, categoryId: app.ids.cats.Alpha, before: app.ids.feeds.A3 }]);
    await waitFor(async () => (await treeTexts(page)).slice(2, 5).join() === "A2,A1,A3", { what: "tree redrawn" });

    // Escape cancels a drag under way.
    p = await centre(treeNode(page, "feed", "A3"));
    const beta = await centre(treeNode(page, "category", "Beta"));
    await mouse.move(p.x, p.y);
    await mouse.down();
    await mouse.move(beta.x, beta.y, { steps: 5 });
    assert.equal(await treeNode(page, "category", "Beta").getAttribute("class"), "tn category drop-into");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#feed-tree .drop-into").count(), 0);
    await mouse.up();
    assert.equal(places().length, 1);

    // A drop on the collapsed category Beta appends A3 there and opens Beta.
    await mouse.move(p.x, p.y);
    await mouse.down();
    await mouse.move(beta.x, beta.y, { steps: 5 });
    await mouse.up();
    await waitFor(async () => (await order(host)).Beta.join() === "B1,A3", { what: "A3 at Beta's end" });
    assert.deepEqual(places()[1].args, { id: app.ids.feeds.A3, categoryId: app.ids.cats.Beta, before: null });
    // The page opens the category only once the back end has placed the feed there.
    await waitFor(async () => (await order(host)).expanded.includes("Beta"), { what: "Beta stored open" });
    assert.deepEqual((await order(host)).expanded, ["Alpha", "Beta"]);
    await waitFor(async () => (await treeTexts(page)).join() === "All Feeds,Alpha,A2,A1,Beta,B1,A3", { what: "Beta open" });
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
  }
});

test("while a feed is dragged near the tree's bottom edge the tree scrolls 12 pixels every 30 ms", async () => {
  const many = Array.from({ length: 40 }, (_, i) => ({ title: `Feed ${String(i).padStart(2, "0")}` }));
  const app = await openLibrary([{ name: "Long", feeds: many }]);
  const { page } = app;
  try {
    const scrollTop = () => page.$eval("#tree-scroll", (sc) => sc.scrollTop);
    const sc = await page.locator("#tree-scroll").boundingBox();
    const p = await centre(treeNode(page, "feed", "Feed 00"));
    await stopClock(page);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    // 10 pixels above the bottom edge: inside the 24-pixel band.
    await page.mouse.move(p.x, sc.y + sc.height - 10, { steps: 5 });
    assert.equal(await scrollTop(), 0);
    await page.clock.runFor(300);
    assert.equal(await scrollTop(), 120);
    // Outside the band the scrolling stops; near the top edge it goes back up.
    await page.mouse.move(p.x, sc.y + sc.height / 2, { steps: 2 });
    await page.clock.runFor(300);
    assert.equal(await scrollTop(), 120);
    await page.mouse.move(p.x, sc.y + 10, { steps: 2 });
    await page.clock.runFor(150);
    assert.equal(await scrollTop(), 60);
    await page.keyboard.press("Escape");
    await page.clock.runFor(300);
    assert.equal(await scrollTop(), 60);
    await page.mouse.up();
  } finally {
    await app.close();
  }
});
