// Shared rig of the viewer tests: a loopback feed server whose items become real articles
// through refresh_feeds, a request log of that server, and opening an article in the page.
import http from "node:http";
import { waitFor } from "./harness.mjs";

// A small PNG (4 x 4) for image requests, and a few bytes standing for a video.
export const PNG_BYTES = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGM4EaABRwzEcQASUhQBFGG4BQAAAABJRU5ErkJggg==",
  "base64");
export const WIDE_PNG_BYTES = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAMgAAAAKCAIAAAB+GoZ2AAAAOklEQVR4nO3SQQkAIADAQOMYx9jGsoRDkIMLsMfGXhOuG88L+JKxSBiLhLFIGIuEsUgYi4SxSBiLxAFlncSI6k09BwAAAABJRU5ErkJggg==",
  "base64");
export const VIDEO_BYTES = Buffer.from("not really a video, but bytes to save\n");

// Starts the feed server. `items` are JSON Feed items ({id, title, url, content_html, ...});
// `pages` maps further paths to {type, body}. Every request is logged in `requests`.
export async function startFeedServer({ items = [], pages = {} } = {}) {
  const server = {
    items,
    pages,
    requests: [],
    url: "",
  };
  const srv = http.createServer((req, res) => {
    const u = new URL(req.url, "http://127.0.0.1");
    server.requests.push({ method: req.method, path: u.pathname, search: u.search,
                           accept: req.headers.accept || "", dest: req.headers["sec-fetch-dest"] || "" });
    if (u.pathname === "/feed.json") {
      res.writeHead(200, { "content-type": "application/feed+json" });
      res.end(JSON.stringify({
        version: "https://jsonfeed.org/version/1.1",
        title: "Viewer test feed",
        home_page_url: server.url + "/",
        items: server.items,
      }));
      return;
    }
    const page = server.pages[u.pathname];
    if (page) {
      res.writeHead(200, { "content-type": page.type });
      res.end(page.body);
      return;
    }
    if (u.pathname.startsWith("/img/")) {
      res.writeHead(200, { "content-type": "image/png" });
      res.end(u.pathname.includes("wide") ? WIDE_PNG_BYTES : PNG_BYTES);
      return;
    }
    if (u.pathname.startsWith("/media/")) {
      res.writeHead(200, { "content-type": "video/mp4" });
      res.end(VIDEO_BYTES);
      return;
    }
    res.writeHead(404, { "content-type": "text/plain" });
    res.end("not found");
  });
  await new Promise((resolve) => srv.listen(0, "127.0.0.1", resolve));
  server.url = `http://127.0.0.1:${srv.address().port}`;
  server.close = () => new Promise((resolve) => {
    srv.closeAllConnections?.();
    srv.close(() => resolve());
  });
  server.imageRequests = () => server.requests.filter((r) => r.path.startsWith("/img/"));
  return server;
}

function ok(envelope, what) {
  if (!envelope || !("ok" in envelope)) throw new Error(`${what}: ${JSON.stringify(envelope)}`);
  return envelope.ok;
}

// Subscribes the feed server's feed and stores its items through a real refresh run.
// Answers the stored articles' ids by guid.
export async function storeFeedArticles(host, feedServer) {
  const cat = ok(await host.invoke("add_category", { name: "Viewer" }), "add_category");
  const feedId = ok(await host.invoke("add_feed", {
    categoryId: cat, title: "Viewer test feed", url: feedServer.url + "/feed.json", feedType: "rss",
  }), "add_feed");
  const before = (await host.get("/test/events")).filter((e) => e.event === "refresh-done").length;
  const started = ok(await host.invoke("refresh_feeds", { scope: "feed", id: feedId }), "refresh_feeds");
  if (started !== true) throw new Error("refresh_feeds did not start a run");
  await waitFor(async () =>
    (await host.get("/test/events")).filter((e) => e.event === "refresh-done").length > before,
    { timeout: 20000, what: "refresh-done" });
  const done = (await host.get("/test/events")).filter((e) => e.event === "refresh-feed-done").pop();
  if (done.payload.error) throw new Error("feed refresh failed: " + done.payload.error);
  const rows = ok(await host.invoke("load_articles", { scope: "feed", id: feedId, query: null }), "load_articles");
  const byGuid = new Map();
  for (const row of rows) {
    const art = ok(await host.invoke("get_article", { id: row[0] }), "get_article");
    byGuid.set(art.url || String(row[0]), row[0]);
  }
  return { feedId, categoryId: cat, rows, ids: rows.map((r) => r[0]) };
}

// The shell document of the preview frame, as a Playwright frame.
export async function shellFrame(page) {
  const handle = await page.waitForSelector("#article-view", { state: "attached" });
  return waitFor(async () => {
    const f = await handle.contentFrame();
    if (!f) return null;
    const ready = await f.evaluate(() => !!document.querySelector("#art")).catch(() => false);
    return ready ? f : null;
  }, { what: "viewer shell" });
}

// Opens an article the way a person does: its row in the list of all feeds, clicked once.
// Until the list exists the viewer's own entry point stands in.
const listWorks = new WeakMap();

async function rowsShown(page) {
  if (!listWorks.has(page)) {
    let works = false;
    const all = page.locator('#feed-tree [data-type="all"]').first();
    if (await all.count()) {
      await all.click();
      works = await page.locator("#article-rows tr[data-id]").first()
        .waitFor({ state: "attached", timeout: 3000 }).then(() => true, () => false);
    }
    listWorks.set(page, works);
  }
  return listWorks.get(page);
}

export async function openArticle(page, id) {
  if (await rowsShown(page)) {
    const row = page.locator(`#article-rows tr[data-id="${id}"]`);
    if (!(await page.locator("#article-rows tr[data-id]").count())) {
      await page.locator('#feed-tree [data-type="all"]').first().click();
      await page.locator("#article-rows tr[data-id]").first().waitFor({ state: "attached" });
    }
    // The list draws only the rows near its visible part: scroll it as a person would.
    const list = page.locator("#table-scroll");
    await list.hover();
    let downward = true;
    for (let step = 0; step < 400 && !(await row.count()); step++) {
      const edge = await list.evaluate((el, down) =>
        down ? el.scrollTop + el.clientHeight >= el.scrollHeight - 1 : el.scrollTop <= 0, downward);
      if (edge) downward = !downward;
      await page.mouse.wheel(0, downward ? 240 : -240);
      await list.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    }
    await row.click();
    return;
  }
  await page.evaluate(async (articleId) => {
    const preview = await import(new URL("js/preview.js", location.href).href);
    const article = await window.tidemoorHost.core.invoke("get_article", { id: articleId });
    preview.showArticle(article);
  }, id);
}

// Waits until the shell shows the article with this title.
export async function shownTitle(frame, title) {
  return waitFor(() => frame.evaluate((t) =>
    document.body.classList.contains("mode-article") &&
    document.querySelector("h1.art-title").textContent === t, title),
  { what: `article "${title}" shown` });
}
