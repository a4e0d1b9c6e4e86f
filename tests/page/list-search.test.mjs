// The article search: one request 250 ms after the last key, none for the text already shown,
// and a late answer of an older request never replaces a newer list.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openLibrary, items, rowTitles, waitFor, settle, stopClock } from "./tree-lib.mjs";

const LIBRARY = [{
  name: "Cat", feeds: [
    { title: "Cafe", items: items("cafe", 3) },
    { title: "Linux", items: items("linux", 2) },
  ],
}];

// Logs every load_articles the page sends; `hold(query)` keeps that query's request until released.
async function watchLoads(page) {
  const loads = [];
  const held = new Map();
  await page.route("**/bridge", async (route) => {
    const msg = JSON.parse(route.request().postData() || "{}");
    if (msg.cmd !== "load_articles") return route.continue();
    const args = JSON.parse(msg.args);
    loads.push(args);
    const h = held.get(args.query);
    if (h) {
      await h.gate;
      const response = await route.fetch();
      await route.fulfill({ response });
      h.answered();
      return;
    }
    return route.continue();
  });
  return {
    loads,
    hold(query) {
      let release;
      let answered;
      const gate = new Promise((r) => { release = r; });
      const done = new Promise((r) => { answered = r; });
      held.set(query, { gate, answered });
      return { release, done };
    },
  };
}

test("typing sends one request 250 ms after the last key, none when the text comes back", async () => {
  const app = await openLibrary(LIBRARY);
  const { page } = app;
  try {
    await page.locator("#feed-tree li.tn.all").click();
    await waitFor(async () => (await rowTitles(page)).length === 5, { what: "all rows" });
    const watch = await watchLoads(page);
    await stopClock(page);
    await page.locator("#tb-search").pressSequentially("linu");
    await page.clock.runFor(200);
    await page.keyboard.type("x");
    await page.clock.runFor(249);
    assert.deepEqual(watch.loads, []);
    assert.equal(await page.isVisible("#search-clear"), true);
    await page.clock.runFor(1);
    await waitFor(async () => (await rowTitles(page)).length === 2, { what: "search results" });
    assert.deepEqual(watch.loads, [{ scope: "all", id: null, query: "linux" }]);
    assert.deepEqual(await rowTitles(page), ["linux 0", "linux 1"]);
    assert.equal(await page.textContent("#status-label"), "Articles found: 2");

    // Away and back to the text already shown: nothing is sent. Blanks around it do not count.
    await page.keyboard.press("Backspace");
    await page.clock.runFor(100);
    await page.keyboard.type("x ");
    await page.clock.runFor(1000);
    assert.equal(watch.loads.length, 1);

    // The clear button empties the field, keeps the focus there and loads the whole list.
    await page.click("#search-clear");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tb-search");
    assert.equal(await page.isVisible("#search-clear"), false);
    await page.clock.runFor(250);
    await waitFor(async () => (await rowTitles(page)).length === 5, { what: "all rows again" });
    assert.deepEqual(watch.loads[1], { scope: "all", id: null, query: null });
  } finally {
    await app.close();
  }
});

test("a stale answer never overwrites the answer of a newer request", async () => {
  const app = await openLibrary(LIBRARY);
  const { page } = app;
  try {
    await page.locator("#feed-tree li.tn.all").click();
    await waitFor(async () => (await rowTitles(page)).length === 5, { what: "all rows" });
    const watch = await watchLoads(page);
    const first = watch.hold("cafe");
    await stopClock(page);
    await page.fill("#tb-search", "cafe");
    await page.clock.runFor(250);
    await waitFor(() => watch.loads.length === 1, { what: "the first request" });
    await page.fill("#tb-search", "linux");
    await page.clock.runFor(250);
    await waitFor(async () => (await rowTitles(page)).length === 2, { what: "the newer answer" });
    first.release();
    await first.done;
    // Give the page the chance to draw the older answer, if it wrongly would.
    await settle(page);
    await settle(page);
    assert.deepEqual(await rowTitles(page), ["linux 0", "linux 1"]);
    assert.equal(await page.textContent("#status-label"), "Articles found: 2");
    assert.deepEqual(watch.loads.map((a) => a.query), ["cafe", "linux"]);
  } finally {
    await app.close();
  }
});
