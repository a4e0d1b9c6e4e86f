// A list reload that the back end answered before a mark was stored (the reload after a refresh,
// answered while the user opens an article) does not take the mark back: the opened article
// stays shown read, a pinned one pinned, whichever answer reaches the page first. A read mark
// the user sets while the opened article is still on its way is not taken back by the opening.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openLibrary, items, treeNode, articleRows, holdNextAnswer, pickFrom, settle, waitFor } from "./tree-lib.mjs";
import { tabTo } from "./keyboard-lib.mjs";
import { shellFrame, shownTitle } from "./viewer-helpers.mjs";
import { eventually, recordCommands } from "./harness.mjs";

// A feed of three unread articles, its list shown and focused.
async function openList(t) {
  const app = await openLibrary([{ name: "News", feeds: [{ title: "Daily", items: items("d", 3) }] }]);
  t.after(() => app.close());
  await treeNode(app.page, "feed", "Daily").click();
  await waitFor(async () => (await app.page.locator("#article-rows tr.unread").count()) === 3, { what: "three unread rows" });
  await tabTo(app.page, "#table-scroll");
  return app;
}

test("a reload answered before a mark was stored leaves the mark shown", async (t) => {
  const { page, host, ids } = await openList(t);

  // The next list request is answered by the back end at once, but its answer reaches the page
  // only when released.
  const hold = await holdNextAnswer(page, "load_articles");
  const release = () => hold.release();
  const heldReload = async () => {
    hold.arm();
    await host.post("/test/emit", { event: "refresh-feed-done", payload: { feedId: ids.feeds.Daily, new: 0, total: 3, error: "" } });
    await waitFor(() => hold.release !== null, { what: "a reload answered and held" });
  };
  const row = page.locator("#article-rows tr", { hasText: "d 0" });
  const backend = async () => (await articleRows(host, "feed", ids.feeds.Daily)).find((r) => r[2] === "d 0");

  await heldReload();
  await page.keyboard.press("ArrowDown");
  await waitFor(async () => (await backend())[6] === 1, { what: "d 0 stored read" });
  await waitFor(async () => !(await row.getAttribute("class")).includes("unread"), { what: "d 0 shown read" });
  release();
  await settle(page);
  await waitFor(async () => (await page.getAttribute("#table-scroll", "aria-busy")) === null, { what: "reload applied" });
  assert.doesNotMatch(await row.getAttribute("class"), /\bunread\b/);

  await heldReload();
  await page.click("#atb-pin");
  await waitFor(async () => ((await backend())[6] & 2) === 2, { what: "d 0 stored pinned" });
  release();
  await settle(page);
  await waitFor(async () => (await page.getAttribute("#table-scroll", "aria-busy")) === null, { what: "reload applied" });
  // The pin's own answer may reach the page after the reload: the row shows it once both are in.
  await eventually(() => row.locator(".badges svg").count(), 1, "the pin stays shown");
  // A reload sent after the marks holds them itself.
  await host.post("/test/emit", { event: "refresh-feed-done", payload: { feedId: ids.feeds.Daily, new: 0, total: 3, error: "" } });
  await settle(page);
  await waitFor(async () => (await page.getAttribute("#table-scroll", "aria-busy")) === null, { what: "reload applied" });
  assert.equal(await row.locator(".badges svg").count(), 1);
  assert.doesNotMatch(await row.getAttribute("class"), /\bunread\b/);
});

test("a reload that lands while the opened article's mark is on its way leaves the row shown read", async (t) => {
  const { page, host, ids } = await openList(t);
  // The mark of the opened article waits until released; a reload meanwhile reads it unread.
  let sendMark = null;
  await page.route("**/bridge", async (route) => {
    let cmd = null;
    try { cmd = JSON.parse(route.request().postData()).cmd; } catch { cmd = null; }
    if (cmd === "set_articles_read" && sendMark === null) sendMark = () => route.continue();
    else await route.continue();
  });
  await page.keyboard.press("ArrowDown");
  await waitFor(() => sendMark !== null, { what: "the mark held" });
  await host.post("/test/emit", { event: "refresh-feed-done", payload: { feedId: ids.feeds.Daily, new: 0, total: 3, error: "" } });
  await settle(page);
  await waitFor(async () => (await page.getAttribute("#table-scroll", "aria-busy")) === null, { what: "reload applied" });
  sendMark();
  const row = page.locator("#article-rows tr", { hasText: "d 0" });
  await waitFor(async () => (await articleRows(host, "feed", ids.feeds.Daily)).find((r) => r[2] === "d 0")[6] === 1,
    { what: "d 0 stored read" });
  await waitFor(async () => !/\bunread\b/.test(await row.getAttribute("class")), { what: "d 0 shown read" });
});

test("a read mark the user sets while the opened article is on its way wins over the opening's", async (t) => {
  const { page, host, ids } = await openList(t);
  // The first article's content waits until released.
  const held = await holdNextAnswer(page, "get_article");
  held.arm();
  const commands = recordCommands(page);
  await page.keyboard.press("ArrowDown");
  await waitFor(() => held.release !== null, { what: "the opening held" });
  await pickFrom(page, "#atb-mark", "Mark as unread");
  await waitFor(() => commands.count("set_articles_read") > 0, { what: "the user's mark sent" });
  held.release();
  await shownTitle(await shellFrame(page), "d 0");
  await settle(page);
  assert.equal(commands.count("set_articles_read"), 1, "only the user's mark; sent: " + JSON.stringify(commands.sent));
  const stored = (await articleRows(host, "feed", ids.feeds.Daily)).find((r) => r[2] === "d 0");
  assert.equal(stored[6] & 1, 0, "d 0 stays unread");
  assert.match(await page.locator("#article-rows tr", { hasText: "d 0" }).getAttribute("class"), /\bunread\b/);
});
