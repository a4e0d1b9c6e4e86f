// Refresh runs as the status bar and the refresh button show them, against slow loopback
// feeds; the periodic timer and the last-check label through the browser's clock.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, startFeedServer, recordCommands, settle, waitFor } from "./harness.mjs";

async function seedLibrary(host, feeds, count) {
  const cat = (await host.invoke("add_category", { name: "News" })).ok;
  for (let n = 1; n <= count; n++) {
    const r = await host.invoke("add_feed", { categoryId: cat, title: `Feed ${n}`, url: feeds.url(n), feedType: "rss" });
    assert.ok("ok" in r, JSON.stringify(r));
  }
  for (const [key, value] of [["auto_refresh_on_startup", "0"], ["check_updates_on_startup", "0"]]) {
    await host.invoke("set_setting", { key, value });
  }
}

const statusIs = (page, text) =>
  waitFor(async () => (await page.textContent("#status-label")) === text, { what: `status "${text}"` });
const buttonLook = (page) => page.evaluate(() => {
  const b = document.getElementById("tb-refresh-all");
  return { text: b.textContent.trim(), icon: b.dataset.icon, disabled: b.disabled };
});

// A library of 10 held loopback feeds, the page opened on it and a run started from the
// toolbar, with its first four feeds in flight.
async function openRunning(items) {
  const feeds = await startFeedServer({ items, hold: true });
  let rec;
  const app = await openApp({
    setup: async ({ host, page }) => { await seedLibrary(host, feeds, 10); rec = recordCommands(page); },
    waitReady: true,
  });
  try {
    // The toolbar refreshes the feeds the page knows: its tree's answer must be in.
    await waitFor(async () => (await app.page.textContent("#status-feeds")) === "Feeds: 10  ", { what: "tree loaded" });
    await app.page.click("#tb-refresh-all");
    await waitFor(() => feeds.waitingCount() === 4, { what: "four feeds in flight" });
  } catch (e) {
    await app.close();
    await feeds.close();
    throw e;
  }
  return { feeds, app, rec };
}

test("a run of 10 slow feeds counts finished feeds, names the oldest one still running, then totals", async () => {
  const { feeds, app, rec } = await openRunning(3);
  try {
    const { page } = app;
    // The feed's title sits in an isolate of its own.
    await statusIs(page, "Checking feed 1/10: \u2068Feed 1\u2069…");
    assert.deepEqual(await buttonLook(page), { text: "Cancel refresh", icon: "circle-stop", disabled: false });

    // A second start from any road is ignored while the run goes on.
    await page.click('#menubar [data-menu="edit"]');
    const refreshItem = page.locator(".menu .mi", { hasText: "Refresh all feeds" });
    assert.equal(await refreshItem.evaluate((el) => el.classList.contains("disabled")), true);
    // Disabled, as assistive technology is told too; the press reaches it all the same.
    assert.equal(await refreshItem.getAttribute("aria-disabled"), "true");
    await refreshItem.click({ force: true });
    await page.keyboard.press("Escape");
    await page.keyboard.press("F5");

    feeds.release(2);
    await statusIs(page, "Checking feed 2/10: \u2068Feed 1\u2069…");
    feeds.release(1);
    await statusIs(page, "Checking feed 3/10: \u2068Feed 3\u2069…");
    feeds.releaseAll();
    await statusIs(page, "Refresh complete — 30 new articles across 10 feeds.");
    assert.deepEqual(await buttonLook(page), { text: "Refresh all", icon: "refresh-cw", disabled: false });
    assert.equal(await page.textContent("#status-last-check"), "  Last check: just now  ");
    assert.equal(rec.count("refresh_feeds"), 1);
    assert.deepEqual(rec.sent.find((c) => c.cmd === "refresh_feeds").args, { scope: "all", id: null });
    // The tree took the new counts: the status bar counts the unread articles.
    await waitFor(async () => (await page.textContent("#status-unread")) === "Unread: 30  ", { what: "unread counter" });
    assert.equal(await page.textContent("#status-feeds"), "Feeds: 10  ");
  } finally {
    await app.close();
    await feeds.close();
  }
});

test("after a cancel request the status keeps saying so until the run ends with its totals", async () => {
  const { feeds, app, rec } = await openRunning(2);
  try {
    const { page, host } = app;
    const cancelAnswered = page.waitForResponse((r) => r.url().endsWith("/bridge") &&
      (r.request().postData() || "").includes('"cancel_refresh"'));
    await page.click("#tb-refresh-all");
    await statusIs(page, "Cancelling (completing current feed)…");
    assert.deepEqual(await buttonLook(page), { text: "Cancelling…", icon: "circle-stop", disabled: true });
    assert.equal(rec.count("cancel_refresh"), 1);
    // The back end has set its cancel flag once it answers; a feed that ended before that would
    // let the next ones start.
    await cancelAnswered;
    feeds.release(1);
    await waitFor(async () => (await host.get("/test/events")).some((e) => e.event === "refresh-feed-done"),
      { what: "a feed done" });
    // The page has handled that event once the tree reload it causes shows the feed's articles.
    await waitFor(async () => (await page.textContent("#status-unread")) === "Unread: 2  ", { what: "a feed done in the page" });
    assert.equal(await page.textContent("#status-label"), "Cancelling (completing current feed)…");
    feeds.releaseAll();
    await statusIs(page, "Refresh cancelled — 8 new articles across 4 feeds checked.");
    assert.deepEqual(await buttonLook(page), { text: "Refresh all", icon: "refresh-cw", disabled: false });
  } finally {
    await app.close();
    await feeds.close();
  }
});

test("nothing to refresh: an empty library sends nothing, an empty category ends the busy state at once", async () => {
  let rec;
  const app = await openApp({
    setup: async ({ host, page }) => {
      await host.invoke("set_setting", { key: "check_updates_on_startup", value: "0" });
      await host.invoke("add_category", { name: "Empty" });
      rec = recordCommands(page);
    },
    waitReady: true,
  });
  try {
    const { page } = app;
    await waitFor(async () => (await page.textContent("#status-feeds")) === "Feeds: 0  ", { what: "tree loaded" });
    await page.click("#tb-refresh-all");
    await page.keyboard.press("F5");
    await settle(page);
    assert.equal(rec.count("refresh_feeds"), 0);
    assert.equal(await page.textContent("#status-label"), "Ready");
    // The back end answers false for a category without feeds: idle again, the text stays.
    const id = (await app.host.invoke("load_tree")).ok.categories[0].id;
    await page.evaluate(async (cid) => (await import("/js/core.js")).startRefresh("category", cid), id);
    assert.equal(rec.count("refresh_feeds"), 1);
    assert.deepEqual(await buttonLook(page), { text: "Refresh all", icon: "refresh-cw", disabled: false });
    assert.equal(await page.textContent("#status-label"), "Refreshing…");
  } finally {
    await app.close();
  }
});

// The timer's period for a stored interval: no refresh just before it ends, one just after.
test("the periodic refresh runs every max(5, interval) minutes, 60 for a value that is not a number or 0", async () => {
  const feeds = await startFeedServer({ items: 1 });
  try {
    for (const [stored, minutes] of [["abc", 60], ["0", 60], ["3", 5], ["-10", 5], ["90", 90]]) {
      let rec;
      const app = await openApp({
        setup: async ({ host, page }) => {
          await seedLibrary(host, feeds, 1);
          await host.invoke("set_setting", { key: "refresh_interval_minutes", value: stored });
          await page.clock.install();
          rec = recordCommands(page);
        },
        waitReady: true,
      });
      try {
        const { page } = app;
        // The auto-refresh setting is read right after the timer is set.
        await waitFor(() => rec.sent.some((c) => c.cmd === "get_setting" && c.args.key === "auto_refresh_on_startup"),
          { what: "timer started" });
        await page.clock.runFor(minutes * 60000 - 30000);
        assert.equal(rec.count("refresh_feeds"), 0, `"${stored}" before ${minutes} min`);
        await page.clock.runFor(60000);
        await waitFor(() => rec.count("refresh_feeds") === 1, { what: `"${stored}" refresh after ${minutes} min` });
      } finally {
        await app.close();
      }
    }
  } finally {
    await feeds.close();
  }
});

test("the last-check label counts minutes, then hours, since the end of the last run", async () => {
  const feeds = await startFeedServer({ items: 1 });
  const app = await openApp({
    setup: async ({ host, page }) => {
      await seedLibrary(host, feeds, 1);
      await host.invoke("set_setting", { key: "refresh_interval_minutes", value: "1440" });
      await page.clock.install();
    },
    waitReady: true,
  });
  try {
    const { page } = app;
    const label = () => page.textContent("#status-last-check");
    assert.equal(await label(), "");
    assert.equal(await page.locator("#status-last-check").isVisible(), false);
    await waitFor(async () => (await page.textContent("#status-feeds")) === "Feeds: 1  ", { what: "tree loaded" });
    await page.click("#tb-refresh-all");
    await statusIs(page, "Refresh complete — 1 new articles across 1 feeds.");
    let elapsed = 0;
    for (const [minutes, text] of [[0, "Last check: just now"], [1, "Last check: 1 min ago"],
      [7, "Last check: 7 min ago"], [59, "Last check: 59 min ago"], [125, "Last check: 2h ago"]]) {
      // The label is redrawn every 30 seconds: look half a minute past each mark.
      const at = minutes === 0 ? 0 : 60000 * minutes + 30000;
      await page.clock.runFor(at - elapsed);
      elapsed = at;
      assert.equal(await label(), `  ${text}  `, `${minutes} min`);
    }
  } finally {
    await app.close();
    await feeds.close();
  }
});
