// A failure shows: a feed whose refresh failed carries a warning mark with the error as its
// tooltip until a later refresh of it succeeds, and the end of the run counts the failures. The
// status bar's texts go with the state they describe: a cleared search, another node, a
// replacing library import; emptying the trash says what it did. Driven from the keys.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { openLibrary, items, ok, treeNode, settle, waitFor } from "./tree-lib.mjs";
import { tabTo } from "./keyboard-lib.mjs";

const status = (page) => page.textContent("#status-label");
const statusIs = (page, text) => waitFor(async () => (await status(page)) === text, { what: `status "${text}"` });

async function lastError(host, feedId) {
  const done = (await host.get("/test/events")).filter((e) => e.event === "refresh-feed-done" && e.payload.feedId === feedId);
  return done.length ? done.at(-1).payload.error : null;
}

// The tree's keys: Tab to the tree and Down `n` times from no selection.
async function treeAt(page, n) {
  await tabTo(page, "#feed-tree");
  for (let i = 0; i < n; i++) await page.keyboard.press("ArrowDown");
}

test("a failed feed keeps a warning mark with its error until a refresh of it succeeds; the run counts the failures", async (t) => {
  const app = await openLibrary([{ name: "News", feeds: [{ title: "Good", items: items("g", 2) }, { title: "Broken", items: [] }] }]);
  t.after(() => app.close());
  const { page, host, server, ids } = app;
  // The feed's address stops answering: 404 from now on.
  const brokenPath = Object.keys(server.feeds).find((p) => server.feeds[p].title === "Broken");
  const saved = server.feeds[brokenPath];
  delete server.feeds[brokenPath];
  const broken = treeNode(page, "feed", "Broken");
  assert.equal(await broken.locator(".tn-warn").count(), 0);

  await page.keyboard.press("F5");
  await statusIs(page, "Refresh complete — 0 new articles across 2 feeds, 1 failed.");
  const error = await lastError(host, ids.feeds.Broken);
  assert.ok(error, "the event carries the failure");
  const tip = `Last refresh failed: \u2068${error}\u2069`;
  await waitFor(() => broken.locator(".tn-warn").count(), { what: "warning mark" });
  assert.equal(await broken.getAttribute("title"), tip);
  assert.equal(await broken.locator(".tn-warn").getAttribute("aria-label"), tip);
  assert.equal(await treeNode(page, "feed", "Good").locator(".tn-warn").count(), 0);
  // The mark stays through tree reloads and a refresh of another feed.
  await treeAt(page, 3);
  assert.equal(await page.textContent("#feed-tree li.tn.selected .tn-label bdi"), "Good");
  await page.keyboard.press("Control+F5");
  await statusIs(page, "Refresh complete — 0 new articles across 1 feeds.");
  assert.equal(await broken.locator(".tn-warn").count(), 1);
  assert.equal(await broken.getAttribute("title"), tip);

  // The address answers again: a refresh of that feed clears the mark.
  server.feeds[brokenPath] = { ...saved, items: items("b", 3) };
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Control+F5");
  await statusIs(page, "Refresh complete — 3 new articles across 1 feeds.");
  await waitFor(async () => (await broken.locator(".tn-warn").count()) === 0, { what: "mark gone" });
  assert.equal(await broken.getAttribute("title"), null);
});

test("status texts go with their state: a cleared search, another node, a replacing import; emptying the trash says so", async (t) => {
  const app = await openLibrary([
    { name: "News", feeds: [{ title: "Daily", items: items("d", 4) }, { title: "Weekly", items: items("w", 2) }] },
  ], { settings: { trash_enabled: "1", confirm_delete_article: "0" } });
  const dir = await mkdtemp(path.join(tmpdir(), "tidemoor-status-"));
  t.after(async () => {
    await app.close();
    await rm(dir, { recursive: true, force: true });
  });
  const { page, host } = app;
  const backup = path.join(dir, "backup.db");
  ok(await host.invoke("export_db", { path: backup }), "export_db");

  await treeAt(page, 3);
  await tabTo(page, "#tb-search");
  await page.keyboard.type("d 1");
  await statusIs(page, "Articles found: 1");
  // Another node with the search still typed: its own count, not the old one.
  await tabTo(page, "#feed-tree", { back: true });
  await page.keyboard.press("ArrowDown");
  await statusIs(page, "Articles found: 0");
  // The search cleared: the count goes.
  await tabTo(page, "#tb-search");
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Backspace");
  await statusIs(page, "Ready");

  // A deletion undone, then another node: the restore text goes.
  await tabTo(page, "#feed-tree", { back: true });
  await page.keyboard.press("ArrowUp");
  await tabTo(page, "#table-scroll");
  await waitFor(async () => (await page.locator("#article-rows tr[data-id]").count()) === 4, { what: "four rows" });
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Delete");
  await waitFor(async () => (await page.locator("#article-rows tr[data-id]").count()) === 3, { what: "a row deleted" });
  await tabTo(page, "#atb-restore", { back: true });
  await page.keyboard.press("Enter");
  await statusIs(page, "Articles restored: 1");
  await tabTo(page, "#feed-tree", { back: true });
  await page.keyboard.press("ArrowUp");
  await statusIs(page, "Ready");

  // Emptying the trash says what it did. The category's list replaces the feed's first.
  await waitFor(async () => (await page.locator("#article-rows tr[data-id]").count()) === 6, { what: "the category's six rows" });
  await tabTo(page, "#table-scroll");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Delete");
  // Read or not: the opening that marks it read may still be on its way when it is deleted.
  await waitFor(async () => /\(\d\/1\)$/.test(await page.locator("#feed-tree li.tn.trash .tn-label").textContent()),
    { what: "one trashed article" });
  await tabTo(page, "#feed-tree", { back: true });
  for (let i = 0; i < 10; i++) await page.keyboard.press("ArrowDown");
  assert.equal(await page.getAttribute("#feed-tree li.tn.selected", "data-type"), "trash-feed");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await page.getAttribute("#feed-tree li.tn.selected", "data-type"), "trash-category");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await page.getAttribute("#feed-tree li.tn.selected", "data-type"), "trash");
  await page.keyboard.press("Shift+F10");
  await page.keyboard.press("Enter");
  const question = page.locator(".modal-overlay .dialog", { hasText: "Permanently delete" });
  await question.waitFor();
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  await statusIs(page, "Trash emptied — 1 articles deleted.");

  // A search, then a replacing import from the File menu: the count of the old library goes.
  await page.keyboard.press("ArrowUp");
  await tabTo(page, "#tb-search");
  await page.keyboard.type("w");
  await waitFor(async () => (await status(page)).startsWith("Articles found:"), { what: "a search count" });
  await host.post("/test/dialog-answers", [backup]);
  await page.keyboard.press("F10");
  for (let i = 0; i < 2; i++) await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.locator(".modal-overlay .dialog", { hasText: "Import mode" }).waitFor();
  await page.keyboard.press("Enter");
  await page.locator(".modal-overlay .dialog", { hasText: "replace the current database" }).waitFor();
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  await page.locator(".modal-overlay .dialog", { hasText: "replaced successfully" }).waitFor();
  assert.equal(await status(page), "Ready");
  await page.keyboard.press("Enter");
  await settle(page);
  assert.equal(await status(page), "Ready");
  assert.equal(await page.inputValue("#tb-search"), "");
});
