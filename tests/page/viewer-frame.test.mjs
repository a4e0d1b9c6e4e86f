// A remote frame kept in an article runs its own script inside the shell. It must reach nothing
// of the program: no bridge of its own, its parent's or the top document's, no channel to the
// host, no navigation of the window. The same frame page runs in the real window's test
// (tests/smoke/viewer_frame_xvfb.sh), where the host's channel is WebKit's.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, waitFor } from "./harness.mjs";
import { startFeedServer, storeFeedArticles, shellFrame, openArticle, shownTitle } from "./viewer-helpers.mjs";
import { ATTACK } from "../smoke/viewer_frame_server.mjs";

// The frame's reports: what it tried -> what came of it.
function reports(feed) {
  const out = new Map();
  for (const r of feed.requests) {
    if (r.path !== "/report") continue;
    const q = new URLSearchParams(r.search);
    if (!out.has(q.get("what"))) out.set(q.get("what"), q.get("result"));
  }
  return out;
}

test("a remote frame in an article reaches nothing of the program", async () => {
  const feed = await startFeedServer({ pages: { "/attack.html": { type: "text/html; charset=utf-8", body: ATTACK } } });
  const app = await openApp();
  try {
    const { page, host } = app;
    await app.context.route((url) => /^https?:/.test(url.href) && !/^http:\/\/127\.0\.0\.1[:/]/.test(url.href),
                            (route) => route.fulfill({ status: 204, body: "" }));
    feed.items = [{
      id: "frame", title: "An article with an embedded frame", url: "http://127.0.0.1/frame",
      content_html: `<p>Below, a frame of another site.</p><iframe src="${feed.url}/attack.html?host=` +
        `${encodeURIComponent(host.url)}" width="600" height="160"></iframe><p class="after">After the frame.</p>`,
    }];
    await storeFeedArticles(host, feed);
    const categories = (await host.invoke("load_tree")).ok.categories.length;
    await page.reload();
    await waitFor(async () => /\b1\b/.test(await page.textContent("#status-feeds")), { what: "library loaded" });
    const title = (await host.get("/test/title")).title;
    const refusedBefore = await host.get("/test/refused");
    const id = (await host.invoke("load_articles", { scope: "all", id: null, query: null })).ok[0][0];
    const frame = await shellFrame(page);
    await openArticle(page, id);
    await shownTitle(frame, "An article with an embedded frame");
    await waitFor(() => reports(feed).has("done"), { timeout: 20000, what: "the frame's attempts" });
    // What it sent to the host's channel was refused there: it has no secret.
    await waitFor(async () => (await host.get("/test/refused")).secret - refusedBefore.secret === 3,
                  { what: "the frame's three posts refused by the host" });
    const got = reports(feed);

    assert.match(got.get("ran"), /\/attack\.html/);
    // No bridge and no channel of any kind in the frame, and its parents are out of reach.
    assert.equal(got.get("message handlers"), "returned undefined");
    assert.equal(got.get("native post"), "returned undefined");
    assert.match(got.get("own bridge"), /^threw TypeError/);
    for (const what of ["parent bridge", "top bridge", "top document", "parent document",
                        "top native post", "parent native post"]) {
      assert.match(got.get(what), /^threw SecurityError/, what);
    }
    for (const [what, result] of got) {
      if (what.startsWith("handler")) assert.match(result, /^threw TypeError/, what);
    }
    assert.equal(got.get("host bridge post"), 'resolved "opaque"');
    assert.equal((await host.get("/test/title")).title, title);
    assert.deepEqual(await host.get("/test/quit"), { requested: false, code: null });
    assert.deepEqual(await host.get("/test/opened"), []);
    assert.equal((await host.invoke("get_setting", { key: "pwned", default: "none" })).ok, "none");
    assert.equal((await host.invoke("load_tree")).ok.categories.length, categories);
    // The window stays on the page, and the article around the frame is whole.
    assert.ok(!feed.requests.some((r) => r.path === "/took-over"));
    assert.equal(page.url(), host.url + "/index.html");
    assert.equal(await frame.evaluate(() => document.querySelector(".content p.after").textContent), "After the frame.");
    assert.deepEqual(app.consoleErrors, []);
  } finally {
    await app.close();
    await feed.close();
  }
});
