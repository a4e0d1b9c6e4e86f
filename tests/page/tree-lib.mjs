// Rig of the tree, list and action tests: a loopback server with JSON feeds whose items become
// real articles through a refresh run, a library built through the real commands, and the page
// opened on it.
import http from "node:http";
import { bridgeMessage, openApp, settle, waitFor } from "./harness.mjs";

export function ok(envelope, what = "command") {
  if (!envelope || !("ok" in envelope)) throw new Error(`${what}: ${JSON.stringify(envelope)}`);
  return envelope.ok;
}

// Serves `feeds`: path -> {title, items: [{id, title, url, date, author}]}.
export async function startFeedServer(feeds = {}) {
  const server = { feeds, requests: [], url: "" };
  const srv = http.createServer((req, res) => {
    const u = new URL(req.url, "http://127.0.0.1");
    server.requests.push(u.pathname);
    const feed = server.feeds[u.pathname];
    if (!feed) {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not found");
      return;
    }
    res.writeHead(200, { "content-type": "application/feed+json" });
    res.end(JSON.stringify({
      version: "https://jsonfeed.org/version/1.1",
      title: feed.title,
      items: feed.items.map((it) => ({
        id: it.id,
        title: it.title,
        url: it.url ?? `${server.url}/a/${encodeURIComponent(it.id)}`,
        date_published: it.date,
        authors: it.author ? [{ name: it.author }] : undefined,
        content_html: it.html ?? `<p>${it.title}</p>`,
      })),
    }));
  });
  await new Promise((resolve) => srv.listen(0, "127.0.0.1", resolve));
  server.url = `http://127.0.0.1:${srv.address().port}`;
  server.close = () => new Promise((resolve) => {
    srv.closeAllConnections?.();
    srv.close(() => resolve());
  });
  return server;
}

// `n` items dated one minute apart, newest first: ids "<prefix>-0" ... with titles "<prefix> 0" ...
export function items(prefix, n, { start = Date.UTC(2024, 4, 1, 8, 0, 0), author = "" } = {}) {
  const out = [];
  for (let i = 0; i < n; i++) {
    out.push({ id: `${prefix}-${i}`, title: `${prefix} ${i}`, date: new Date(start - i * 60000).toISOString(), author });
  }
  return out;
}

async function refreshDoneCount(host) {
  return (await host.get("/test/events")).filter((e) => e.event === "refresh-done").length;
}

// Runs a refresh of everything and waits for its end (at most `timeout` ms).
export async function refreshAllNow(host, { timeout = 60000 } = {}) {
  const before = await refreshDoneCount(host);
  if (!ok(await host.invoke("refresh_feeds", { scope: "all", id: null }), "refresh_feeds")) return;
  await waitFor(async () => (await refreshDoneCount(host)) > before, { timeout, what: "refresh-done" });
}

// Builds the library through the real commands. `spec`: [{name, expanded = true, feeds: [{title,
// items = []}]}]; every feed is served by `server`. Answers {cats: name -> id, feeds: title -> id}.
// `refreshTimeout`: how long the refresh that stores the items may take.
export async function buildLibrary(host, server, spec, { refreshTimeout = 60000 } = {}) {
  ok(await host.invoke("set_setting", { key: "max_articles_per_feed", value: "0" }));
  ok(await host.invoke("set_setting", { key: "auto_refresh_on_startup", value: "0" }));
  ok(await host.invoke("set_setting", { key: "check_updates_on_startup", value: "0" }));
  const cats = {};
  const feeds = {};
  let n = 0;
  for (const c of spec) {
    cats[c.name] = ok(await host.invoke("add_category", { name: c.name }), "add_category");
    if (c.expanded === false) ok(await host.invoke("set_category_expanded", { id: cats[c.name], expanded: false }));
    for (const f of c.feeds || []) {
      const path = `/f${n++}.json`;
      server.feeds[path] = { title: f.title, items: f.items || [] };
      feeds[f.title] = ok(await host.invoke("add_feed", {
        categoryId: cats[c.name], title: f.title, url: server.url + path, feedType: "rss",
      }), "add_feed");
    }
  }
  if (n > 0) await refreshAllNow(host, { timeout: refreshTimeout });
  return { cats, feeds };
}

// A test host with the library of `spec`, and the page opened on it.
export async function openLibrary(spec, { settings = {}, refreshTimeout = 60000 } = {}) {
  const app = await openApp();
  const server = await startFeedServer();
  try {
    const ids = await buildLibrary(app.host, server, spec, { refreshTimeout });
    for (const [key, value] of Object.entries(settings)) ok(await app.host.invoke("set_setting", { key, value }));
    await app.page.reload();
    await app.page.waitForSelector("#feed-tree li.tn.all");
    return {
      ...app,
      server,
      ids,
      async close() {
        await app.close();
        await server.close();
      },
    };
  } catch (e) {
    await app.close();
    await server.close();
    throw e;
  }
}

const reEscape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// The tree node of a feed or category by its label text (the name without the counter).
export function treeNode(page, type, name) {
  return page.locator(`#feed-tree li.tn[data-type="${type}"]`).filter({
    has: page.locator(".tn-label", { hasText: new RegExp(`^${reEscape(name)}(  \\(|$)`) }),
  });
}

// Visible texts of the tree, one per node.
export function treeTexts(page) {
  return page.$$eval("#feed-tree > li", (lis) => lis.map((li) => li.textContent));
}

// Titles of the drawn list rows, in order.
export function rowTitles(page) {
  return page.$$eval("#article-rows tr[data-id] .c-text", (cells) => cells.map((c) => c.textContent));
}

const exactly = (text) => new RegExp(`^${reEscape(text)}$`);

// The drawn list row whose title is `title`.
export function listRow(page, title) {
  return page.locator("#article-rows tr[data-id]").filter({ has: page.locator(".c-text", { hasText: exactly(title) }) });
}

export function selectedTitles(page) {
  return page.$$eval("#article-rows tr.selected .c-text", (cells) => cells.map((c) => c.textContent));
}

// Chooses the menu entries of `path` in turn (submenus included) from the open popup menu.
export async function chooseMenu(page, ...path) {
  for (const label of path) {
    await page.locator("#popup-layer .menu .mi", { has: page.locator(".mi-text", { hasText: exactly(label) }) }).last().click();
  }
}

// Opens a toolbar drop-down and chooses `path` in it.
export async function pickFrom(page, button, ...path) {
  await page.click(button);
  await chooseMenu(page, ...path);
}

// Every command the page sends through the bridge, as {cmd, args}, in order.
export async function recordCommands(page) {
  const sent = [];
  await page.route("**/bridge", (route) => {
    sent.push(bridgeMessage(route.request()) ?? { cmd: "?", args: null });
    route.continue();
  });
  return sent;
}

// Holds the page's next answer to `cmd` once armed: the back end answers the call at once, the
// page reads the answer when released. `arm()` before the call; `release` is set once it is held.
export async function holdNextAnswer(page, cmd) {
  const hold = {
    armed: false,
    release: null,
    arm() {
      this.armed = true;
      this.release = null;
    },
  };
  await page.route("**/bridge", async (route) => {
    if (!hold.armed || bridgeMessage(route.request())?.cmd !== cmd) return route.continue();
    hold.armed = false;
    const response = await route.fetch();
    hold.release = () => route.fulfill({ response });
  });
  return hold;
}

export async function articleRows(host, scope = "all", id = null) {
  return ok(await host.invoke("load_articles", { scope, id, query: null }), "load_articles");
}

// Replaces the page's clock by one that moves only through `page.clock.runFor`.
export async function stopClock(page) {
  const now = Date.now();
  await page.clock.install({ time: now });
  await page.clock.pauseAt(now + 1000);
}

export { settle, waitFor };
