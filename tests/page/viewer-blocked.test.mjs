// "Block remote images": every form of image reference an article can hold, against a loopback
// image server. With the setting on, the server sees no request and the shell's document holds
// none of the addresses, and the shell's policy alone stops markup that the sanitiser would
// miss; with it off, the images load.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { openApp, waitFor, shotsDir } from "./harness.mjs";
import { startFeedServer, storeFeedArticles, shellFrame, openArticle, shownTitle } from "./viewer-helpers.mjs";

const SVG_DOC = `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">` +
  `<linearGradient id="p"><stop offset="0" stop-color="#c00"/></linearGradient>` +
  `<filter id="f"><feFlood flood-color="#0c0"/></filter><clipPath id="c"><rect width="30" height="30"/></clipPath>` +
  `<mask id="m"><rect width="30" height="30" fill="#fff"/></mask><marker id="k"><rect width="3" height="3"/></marker>` +
  `<symbol id="s"><rect width="20" height="20" fill="#00c"/></symbol></svg>`;

// [name, markup]: `I/` stands for the image server's address; every form has paths of its own.
const FORMS = [
  ["img", `<p><img src="I/img.png" width="120" height="40"></p>`],
  ["img srcset", `<p><img src="data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7" srcset="I/srcset.png 2x" width="120"></p>`],
  ["lazy img", `<p><img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" data-src="I/lazy.png"></p>`],
  ["picture source", `<picture><source srcset="I/source.png"><img src="I/picture.png"></picture>`],
  ["video poster", `<video poster="I/poster.png" width="120" height="60"></video>`],
  ["table background", `<table background="I/background.png"><tr><td>cell</td></tr></table>`],
  ["input image", `<p><input type="image" src="I/input.png" alt="go"></p>`],
  ["style url", `<div style="background: url(I/style.png); height: 20px">styled</div>`],
  ["style url escaped", `<div style="background: u\\72l(I/escaped.png); height: 20px">escaped</div>`],
  ["style url in a comment split", `<div style="background: url/**/(I/comment.png); height: 20px">split</div>`],
  ["style image-set", `<div style="background-image: image-set('I/imageset.png' 1x); height: 20px">set</div>`],
  ["style list image", `<ul style="list-style-image: url(&quot;I/list.png&quot;)"><li>item</li></ul>`],
  ["style border image", `<div style="border: 10px solid; border-image: url(I/border.png) 30 round">border</div>`],
  ["style cursor", `<div style="cursor: url(I/cursor.png), auto">cursor</div>`],
  ["svg image", `<svg width="30" height="30"><image href="I/svgimage.png" width="30" height="30"/></svg>`],
  ["svg image xlink", `<svg width="30" height="30"><image xlink:href="I/xlinkimage.png" width="30" height="30"/></svg>`],
  ["svg fill paint", `<svg width="30" height="30"><rect width="30" height="30" fill="url(I/paint.svg#p) #fff"/></svg>`],
  ["svg stroke paint", `<svg width="30" height="30"><rect width="20" height="20" stroke-width="4" stroke="url(I/stroke.svg#p)"/></svg>`],
  ["svg filter", `<svg width="30" height="30"><rect width="30" height="30" filter="url(I/filter.svg#f)"/></svg>`],
  ["svg clip and mask", `<svg width="30" height="30"><rect width="30" height="30" clip-path="url(I/clip.svg#c)" mask="url('I/mask.svg#m')"/></svg>`],
  ["svg marker", `<svg width="30" height="30"><path d="M0 0L20 20" stroke="#000" marker-end="url(I/marker.svg#k)"/></svg>`],
  ["svg style paint", `<svg width="30" height="30"><rect width="30" height="30" style="fill: url(I/stylepaint.svg#p)"/></svg>`],
  ["svg feImage", `<svg width="30" height="30"><filter id="fi"><feImage href="I/feimage.png"/></filter><rect filter="url(#fi)" width="30" height="30"/></svg>`],
  ["svg feImage xlink", `<svg width="30" height="30"><filter id="fx"><feImage xlink:href="I/feimagex.png"/></filter><rect filter="url(#fx)" width="30" height="30"/></svg>`],
  ["svg use", `<svg width="30" height="30"><use href="I/use.svg#s"/></svg>`],
  ["svg use xlink", `<svg width="30" height="30"><use xlink:href="I/usex.svg#s"/></svg>`],
  ["svg pattern href", `<svg width="30" height="30"><pattern id="pp" href="I/pattern.svg#p"/><rect width="30" height="30" fill="url(#pp)"/></svg>`],
  ["svg animated href", `<svg width="30" height="30"><use><set attributeName="href" to="I/animhref.svg#s"/></use></svg>`],
  ["svg animated paint", `<svg width="30" height="30"><rect width="30" height="30"><animate attributeName="fill" values="url(I/animpaint.svg#p);red" dur="1s"/></rect></svg>`],
  ["mathml mglyph", `<math><mglyph src="I/mglyph.png" width="10" height="10"/></math>`],
];

// What Chromium fetches of these forms when images are allowed: enough to see that the same
// article does load its images without the block.
const LOADS_WHEN_ALLOWED = ["/img/img.png", "/img/lazy.png", "/img/source.png", "/img/poster.png",
  "/img/background.png", "/img/input.png", "/img/style.png", "/img/escaped.png", "/img/imageset.png",
  "/img/list.png", "/img/border.png", "/img/cursor.png", "/img/svgimage.png", "/img/xlinkimage.png",
  "/img/paint.svg", "/img/stroke.svg", "/img/clip.svg", "/img/mask.svg", "/img/marker.svg",
  "/img/stylepaint.svg", "/img/feimage.png", "/img/feimagex.png"];

// Every request of the shell and of anything inside it that the browser sent. Requests refused
// before they left are reported too, then fail with "csp" (the shell's policy) or "origin" (the
// browser's own rule for documents that SVG refers to), and are left out.
// `frameName` keeps only the requests of the frame of that name and of the frames inside it.
function shellRequestLog(page, frameName = null) {
  const sent = [];
  const counts = (frame) => {
    if (frameName === null) return frame !== page.mainFrame();
    for (let f = frame; f; f = f.parentFrame()) if (f.name() === frameName) return true;
    return false;
  };
  page.on("request", (req) => { if (counts(req.frame())) sent.push(req); });
  page.on("requestfailed", (req) => {
    if (["csp", "origin"].includes(req.failure()?.errorText)) sent.splice(sent.indexOf(req), 1);
  });
  return {
    urls: () => sent.map((r) => r.url()).filter((u) => !/^(data|blob):/.test(u)),
    clear: () => { sent.length = 0; },
  };
}

async function setup(blockRemote) {
  const feed = await startFeedServer({
    pages: Object.fromEntries(["paint", "stroke", "filter", "clip", "mask", "marker", "stylepaint",
      "use", "usex", "pattern", "animhref", "animpaint"].map((n) => [`/img/${n}.svg`, { type: "image/svg+xml", body: SVG_DOC }])),
  });
  feed.items = [{
    id: "forms", title: "Every image form", url: "http://127.0.0.1/forms",
    content_html: FORMS.map(([name, html]) => `<h3>${name}</h3>` + html.replaceAll("I/", feed.url + "/img/")).join("\n") +
      `<p class="end">The end.</p>`,
  }];
  const app = await openApp();
  const shellRequests = shellRequestLog(app.page);
  await app.context.route((url) => /^https?:/.test(url.href) && !/^http:\/\/127\.0\.0\.1[:/]/.test(url.href),
                          (route) => route.fulfill({ status: 204, body: "" }));
  await storeFeedArticles(app.host, feed);
  if (blockRemote) await app.host.invoke("set_setting", { key: "block_remote_images", value: "1" });
  await app.page.reload();
  await waitFor(async () => /\b1\b/.test(await app.page.textContent("#status-feeds")), { what: "library loaded" });
  const id = (await app.host.invoke("load_articles", { scope: "all", id: null, query: null })).ok[0][0];
  const frame = await shellFrame(app.page);
  return { ...app, feed, frame, id, shellRequests, async close() { await app.close(); await feed.close(); } };
}

// Lets the shell lay out, paint and run a second of animation, so that whatever it would fetch
// has been asked for.
const settle = (frame) => frame.evaluate(() => new Promise((r) =>
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 1200)))));

test("with remote images blocked no form of image reference leaves the shell", async () => {
  const v = await setup(true);
  try {
    // The empty page's logo is embedded: the only images the shell may load are its own bytes.
    await waitFor(() => v.frame.evaluate(() => {
      const logo = document.querySelector("#empty img.logo");
      return logo.complete && logo.naturalWidth === 256 && logo.getAttribute("src").startsWith("data:image/png;base64,");
    }), { what: "embedded logo shown" });
    await v.page.screenshot({ path: path.join(shotsDir(), "viewer-blocked-empty.png") });
    // The shell of the first moments, before the setting was read, loaded the program's logo.
    v.shellRequests.clear();
    await openArticle(v.page, v.id);
    await shownTitle(v.frame, "Every image form");
    await settle(v.frame);
    assert.deepEqual(v.feed.imageRequests().map((r) => r.path), [], "requests of the image server");
    assert.deepEqual(v.shellRequests.urls(), [], "requests of the shell");
    const html = await v.frame.evaluate(() => document.documentElement.outerHTML);
    const host = new URL(v.feed.url).host;
    const left = html.split(host).length - 1;
    assert.equal(left, 0, "addresses of the image server left in the shell");
    // The article itself is still there, text after every form included.
    assert.equal(await v.frame.evaluate(() => document.querySelectorAll(".content h3").length), FORMS.length);
    assert.equal(await v.frame.evaluate(() => document.querySelector(".content p.end").textContent), "The end.");
    assert.deepEqual(v.consoleErrors, []);
    await v.page.screenshot({ path: path.join(shotsDir(), "viewer-blocked.png") });
  } finally {
    await v.close();
  }
});

test("with remote images allowed the same article loads its images", async () => {
  const v = await setup(false);
  try {
    await openArticle(v.page, v.id);
    await shownTitle(v.frame, "Every image form");
    await waitFor(() => {
      const got = new Set(v.feed.imageRequests().map((r) => r.path));
      return LOADS_WHEN_ALLOWED.every((p) => got.has(p));
    }, { what: "image requests", timeout: 10000 }).catch(() => {});
    const got = new Set(v.feed.imageRequests().map((r) => r.path));
    assert.deepEqual(LOADS_WHEN_ALLOWED.filter((p) => !got.has(p)), [], "images not loaded");
    assert.deepEqual(v.consoleErrors, []);
  } finally {
    await v.close();
  }
});

// The second barrier: markup that the sanitiser would have removed, put straight into a shell
// built for blocked images, still loads nothing but embedded bytes, not even from the page's
// own origin or through a style sheet.
test("the blocked shell's policy alone stops every image and style sheet", async () => {
  const feed = await startFeedServer();
  const app = await openApp();
  try {
    const requests = shellRequestLog(app.page, "barrier");
    const raw = FORMS.map(([, html]) => html).join("") +
      `<img src="/relative.png"><img src="//127.0.0.1:1/protocol-relative.png"><link rel="stylesheet" href="I/sheet.css">` +
      `<style>@import url(I/import.css); .content { background: url(I/sheetbg.png); }</style>` +
      `<p><img src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGM4EaABRwzEcQASUhQBFGG4BQAAAABJRU5ErkJggg==" id="own"></p>`;
    const embedded = await app.page.evaluate(async (content) => {
      const v = await import(new URL("js/viewer.js", location.href).href);
      const frame = document.createElement("iframe");
      frame.setAttribute("sandbox", "allow-same-origin");
      frame.name = "barrier";
      frame.style.cssText = "position:fixed;left:0;top:0;width:800px;height:600px";
      frame.srcdoc = v.shellHtml({ blockRemote: true })
        .replace('class="mode-empty"', 'class="mode-article"')
        .replace('<div class="content"></div>', '<div class="content">' + content + "</div>");
      await new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame); });
      await new Promise((r) => setTimeout(r, 1200));
      const own = frame.contentDocument.getElementById("own");
      return own.complete && own.naturalWidth;
    }, raw.replaceAll("I/", feed.url + "/img/"));
    assert.equal(embedded, 4, "an embedded image is shown");
    assert.deepEqual(requests.urls(), []);
    assert.deepEqual(feed.requests.map((r) => r.path), []);
  } finally {
    await app.close();
    await feed.close();
  }
});
