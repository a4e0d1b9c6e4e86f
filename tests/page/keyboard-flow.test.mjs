// One flow without a mouse, as a keyboard user meets the program: start-up on an empty library,
// File › Import OPML… from F10, the import's box closed with Enter, a feed of the file chosen in
// the tree and refreshed from a loopback feed server with Ctrl+F5, the list reached with Tab and
// an article opened, and so marked read, with Down; then all feeds with F5.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { openApp, startFeedServer, waitFor, shotsDir } from "./harness.mjs";
import { focused, tabTo, openMenus } from "./keyboard-lib.mjs";

test("start-up to an imported OPML file, a refreshed feed and an article marked read, all from the keys", async (t) => {
  const feeds = await startFeedServer({ items: 3 });
  const dir = await mkdtemp(path.join(tmpdir(), "tidemoor-keys-"));
  const opml = path.join(dir, "feeds.opml");
  await writeFile(opml, `<?xml version="1.0" encoding="UTF-8"?><opml version="2.0"><head><title>Keys</title></head><body>` +
    `<outline text="Keyboard"><outline type="rss" text="First" xmlUrl="${feeds.url(1)}"/>` +
    `<outline type="rss" text="Second" xmlUrl="${feeds.url(2)}"/></outline></body></opml>`);
  const app = await openApp({
    waitReady: true,
    async setup({ host }) {
      for (const key of ["check_updates_on_startup", "auto_refresh_on_startup"]) {
        await host.invoke("set_setting", { key, value: "0" });
      }
    },
  });
  t.after(async () => {
    await app.close();
    await feeds.close();
    await rm(dir, { recursive: true, force: true });
  });
  const { page, host } = app;
  const status = () => page.textContent("#status-label");
  await page.locator("#feed-tree li.tn.all").waitFor();

  // File › Import OPML…: the first entry of the first menu.
  await host.post("/test/dialog-answers", [opml]);
  await page.keyboard.press("F10");
  assert.equal((await openMenus(page))[0].active, "Import OPML…");
  await page.keyboard.press("Enter");
  const box = page.locator(".modal-overlay .dialog", { hasText: "Feeds imported: 2" });
  await box.waitFor();
  assert.equal((await host.get("/test/dialogs")).at(-1).kind, "open");
  await page.keyboard.press("Enter");
  await box.waitFor({ state: "detached" });
  assert.equal(await focused(page), "feed-tree");
  await page.locator('#feed-tree li.tn[data-type="feed"]').nth(1).waitFor();

  // Down to the first feed of the file and refresh it alone.
  for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowDown");
  assert.equal(await page.textContent("#feed-tree li.tn.selected .tn-label bdi"), "First");
  await page.keyboard.press("Control+F5");
  await waitFor(async () => (await status()) === "Refresh complete — 3 new articles across 1 feeds.", { what: "the feed refreshed" });
  assert.deepEqual(feeds.requests, ["/feed/1.xml"]);
  await waitFor(async () => (await page.locator("#article-rows tr[data-id]").count()) === 3, { what: "its three articles" });
  assert.equal(await page.locator("#article-rows tr.unread").count(), 3);

  // Tab to the list; Down opens the newest article, which is marked read.
  await tabTo(page, "#table-scroll");
  await page.keyboard.press("ArrowDown");
  const first = page.locator("#article-rows tr.selected");
  assert.equal(await first.locator(".c-text").textContent(), "Article 1.3");
  await waitFor(async () => {
    const rows = (await host.invoke("load_articles", { scope: "all", id: null, query: null })).ok;
    return rows.find((r) => r[2] === "Article 1.3")[6] === 1;
  }, { what: "Article 1.3 read in the library" });
  await waitFor(async () => !(await first.getAttribute("class")).includes("unread"), { what: "the row shown read" });
  await waitFor(async () => (await page.frameLocator("#article-view").locator("body").textContent()).includes("Text of article 1.3"),
    { what: "the article in the preview" });

  // F5 from the list refreshes everything; the focus stays in the list.
  await page.keyboard.press("F5");
  await waitFor(async () => (await status()) === "Refresh complete — 3 new articles across 2 feeds.", { what: "all refreshed" });
  assert.equal(await focused(page), "table-scroll");
  await page.screenshot({ path: path.join(shotsDir(), "keyboard-flow.png") });
});
