// The feed dialog's check and search through the real verify_feed and discover_feeds, against
// a loopback site, from the tree toolbar's Feed button to the stored feed.
import { test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { openReadyApp, overlays, closeAll, top, waitFor } from "./dialogs-util.mjs";

const ok = (env) => {
  if (!env || !("ok" in env)) throw new Error(JSON.stringify(env));
  return env.ok;
};

function rss(title, n) {
  const items = Array.from({ length: n }, (_, i) =>
    `<item><title>Item ${i + 1}</title><link>http://127.0.0.1/i/${i + 1}</link><guid>i${i + 1}</guid></item>`).join("");
  return `<?xml version="1.0"?><rss version="2.0"><channel><title>${title}</title><link>http://127.0.0.1/</link>${items}</channel></rss>`;
}

const SITEMAP = `<?xml version="1.0" encoding="UTF-8"?>
<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">
  <url><loc>http://127.0.0.1/p/1</loc><lastmod>2026-06-01</lastmod></url>
  <url><loc>http://127.0.0.1/p/2</loc><lastmod>2026-06-02</lastmod></url>
</urlset>`;

const CHANNEL = "UC" + "abcdefghijk".repeat(2);

async function serve(pages) {
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, "http://x");
    const p = pages[u.pathname + u.search] || pages[u.pathname];
    if (!p) { res.writeHead(404).end("missing"); return; }
    res.writeHead(200, { "content-type": p[0] });
    res.end(p[1]);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }) };
}

// The video site: one channel page naming its channel, and the channel's feed.
function videoSite() {
  return serve({
    "/@chan": ["text/html", `<!doctype html><html><head><title>Chan - YouTube</title>
      <link rel="canonical" href="/channel/${CHANNEL}"></head><body></body></html>`],
    "/feeds/videos.xml": ["application/atom+xml", `<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom">
      <title>Chan</title><entry><id>v1</id><title>One</title></entry><entry><id>v2</id><title>Two</title></entry></feed>`],
  });
}

function site() {
  return serve({
    "/feed.xml": ["application/rss+xml", rss("Loop feed", 3)],
    "/pages.xml": ["application/xml", SITEMAP],
    "/plain.txt": ["text/plain", "just some text, no feed here"],
    "/blog/": ["text/html", `<!doctype html><html><head><title>Blog</title>
      <link rel="alternate" type="application/rss+xml" title="Blog feed" href="/feed.xml"></head><body>hi</body></html>`],
  });
}

async function closedPort() {
  const s = http.createServer();
  await new Promise((r) => s.listen(0, "127.0.0.1", r));
  const port = s.address().port;
  await new Promise((r) => s.close(r));
  return port;
}

test("checking and finding feeds against a loopback site", async (t) => {
  const srv = await site();
  const video = await videoSite();
  // An API instance that knows nobody, so that unknown handles fail on the loopback.
  const api = await serve({});
  const app = await openReadyApp({
    hostArgs: ["--video-site", video.base, "--video-api", api.base],
    setup: async ({ host }) => { ok(await host.invoke("add_category", { name: "Loop" })); },
  });
  t.after(async () => { await app.close(); await srv.close(); await video.close(); await api.close(); });
  const { page, host } = app;
  t.afterEach(() => closeAll(page));
  await page.waitForSelector("#feed-tree li.tn.category");
  const status = () => top(page).locator(".feed-status");
  const openAdd = async (url) => {
    await page.click("#tb-add-feed");
    await waitFor(async () => (await overlays(page)) === 1);
    await top(page).locator("#feed-url").fill(url);
  };
  const verify = async () => {
    await top(page).getByRole("button", { name: "Verify" }).click();
    await waitFor(async () => (await status(page).getAttribute("class")) !== "feed-status dim", { timeout: 30000, what: "check answer" });
    return { text: await status(page).textContent(), kind: (await status(page).getAttribute("class")).split(" ")[1] };
  };
  const closed = await closedPort();

  await t.test("each kind of address gives its status line", async () => {
    const cases = [
      [`${srv.base}/feed.xml`, /^Valid feed — 3 articles found\.$/, "ok"],
      [`${srv.base}/pages.xml`, / — 2 entries found\.$/, "ok"],
      [`${srv.base}/plain.txt`, /^This is not a valid feed\.$/, "err"],
      [`http://127.0.0.1:${closed}/feed.xml`, /^Network error: ./, "err"],
    ];
    for (const [url, text, kind] of cases) {
      await openAdd(url);
      const r = await verify();
      assert.match(r.text, text, url);
      assert.equal(r.kind, kind, url);
      await closeAll(page);
    }
  });

  await t.test("a checked sitemap is stored as a sitemap; a typed change stores rss", async () => {
    for (const [edit, expected] of [[false, "sitemap"], [true, "rss"]]) {
      const url = `${srv.base}/pages.xml${edit ? "?v=2" : ""}`;
      await openAdd(`${srv.base}/pages.xml`);
      await verify();
      if (edit) await top(page).locator("#feed-url").fill(url);
      await top(page).locator("#feed-title").fill(`Map ${expected}`);
      await top(page).getByRole("button", { name: "Add" }).click();
      await waitFor(async () => ok(await host.invoke("load_tree")).feeds.some((f) => f.url === url), { what: "stored feed" });
      const feed = ok(await host.invoke("load_tree")).feeds.find((f) => f.url === url);
      assert.equal(feed.feedType ?? feed.feed_type, expected, JSON.stringify(feed));
    }
  });

  await t.test("a channel page takes the channel's feed and title", async () => {
    await openAdd(`${video.base}/@chan`);
    const r = await verify();
    const feed = `${video.base}/feeds/videos.xml?channel_id=${CHANNEL}`;
    assert.equal(r.kind, "ok");
    assert.equal(r.text, `Valid feed — 2 articles found.\n→ Feed: \u2066${feed}\u2069`);
    assert.equal(await top(page).locator("#feed-url").inputValue(), feed);
    assert.ok((await top(page).locator("#feed-title").inputValue()).length > 0);
  });

  await t.test("a channel that cannot be found asks for its id", async () => {
    await openAdd(`${video.base}/@nobody`);
    await top(page).getByRole("button", { name: "Verify" }).click();
    await waitFor(async () => (await overlays(page)) === 2, { timeout: 30000, what: "the channel-id dialog" });
    assert.equal(await top(page).locator(".dlg-title").textContent(), "YouTube channel ID");
    await page.keyboard.type(CHANNEL);
    await page.keyboard.press("Enter");
    assert.equal(await top(page).locator("#feed-url").inputValue(),
      `https://www.youtube.com/feeds/videos.xml?channel_id=${CHANNEL}`);
  });

  await t.test("a found feed is used by keys and checked at once", async () => {
    await openAdd(`${srv.base}/blog/`);
    await top(page).getByRole("button", { name: "Find feed" }).click();
    const list = top(page).locator(".feed-found-list");
    await list.locator(".dlg-list-row").first().waitFor({ timeout: 30000 });
    const labels = await list.locator(".dlg-list-row").allTextContents();
    assert.ok(labels.includes("\u2068Blog feed\u2069 (found in the HTML)"), labels.join("|"));
    await list.focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    assert.equal(await top(page).locator("#feed-url").inputValue(), `${srv.base}/feed.xml`);
    await waitFor(async () => (await status(page).textContent()) === "Valid feed — 3 articles found.", { timeout: 30000 });
    assert.equal(await top(page).locator("#feed-title").inputValue(), "Loop feed");
  });
});
