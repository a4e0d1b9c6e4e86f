// What a reader sees and does in the preview: the article's parts, remote images blocked on
// request, links sent to the browser, video players, the light/dark look and image style
// without a reload, and pictures and videos saved through the shell's own menu.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { openApp, settle, shotsDir, waitFor } from "./harness.mjs";
import {
  startFeedServer, storeFeedArticles, shellFrame, openArticle, shownTitle,
  PNG_BYTES, WIDE_PNG_BYTES, VIDEO_BYTES,
} from "./viewer-helpers.mjs";

const VID = "dQw4w9WgXcQ";
const DATA_PNG = "data:image/png;base64," + PNG_BYTES.toString("base64");

// Articles of the feed; `S` in content stands for the feed server's origin.
const ARTICLES = [
  {
    id: "parts", title: "Parts", url: "http://127.0.0.1/parts",
    authors: [{ name: "Ada Lovelace, Charles Babbage" }], date_published: "2024-05-01T08:30:00Z",
    tags: ["one", "two"],
    content_html: `<p>Body text.</p><p><img src="S/img/wide.png"></p><p><img src="S/img/tiny.png"></p>
      <a id="plain" href="S/next">next page</a> <a id="rel" href="/relative/x">relative</a>
      <img id="pixel" src="S/img/pixel.png" width="1" height="1">`,
  },
  { id: "bare", title: "No address", url: "", content_html: "" },
  {
    id: "images", title: "Images", url: "http://127.0.0.1/images",
    content_html: `<p><img id="remote" src="S/img/remote.png"></p>
      <picture><source srcset="S/img/source.png"><img src="S/img/pic.png"></picture>
      <p><img id="embedded" src="${DATA_PNG}" srcset="S/img/set.png 2x"></p>
      <div style="background:url(S/img/style.png)">styled</div>
      <video poster="S/img/poster.png"></video>
      <svg width="10" height="10"><image href="S/img/svg.png" width="10" height="10"/></svg>
      <p><img id="lazy" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" data-src="S/img/lazy.png"></p>`,
  },
  {
    id: "video", title: "Video", url: `https://www.youtube.com/watch?v=${VID}`,
    content_html: `<p><a id="va" href="https://www.youtube.com/watch?v=${VID}">Watch <b>this</b></a></p>
      <p>also https://youtu.be/${VID} here</p>
      <p>https://youtu.be/${VID}</p>
      <p><span title="see https://youtu.be/${VID} now">attr</span></p>
      <p><a id="short" href="https://www.youtube.com/watch?v=abc">too short</a></p>`,
  },
  {
    id: "media", title: "Media", url: "http://127.0.0.1/media",
    content_html: `<p><img id="pic" src="S/img/wide%20photo.png"></p>
      <p><img id="datapic" src="${DATA_PNG}"></p>
      <video id="clip" src="S/media/clip.webm" controls width="300" height="150"></video>
      <p><img id="gone" src="S/gone.png" alt="a picture that is gone"></p>`,
  },
];

async function setup({ blockRemote = false } = {}) {
  const feed = await startFeedServer();
  feed.items = ARTICLES.map((a) => ({ ...a, content_html: a.content_html.replaceAll("S/", feed.url + "/") }));
  const app = await openApp();
  const external = [];
  await app.context.route((url) => /^https?:/.test(url.href) && !/^http:\/\/127\.0\.0\.1[:/]/.test(url.href),
                          (route) => { external.push(route.request().url()); route.fulfill({ status: 404, body: "" }); });
  await storeFeedArticles(app.host, feed);
  if (blockRemote) await app.host.invoke("set_setting", { key: "block_remote_images", value: "1" });
  await app.page.reload();
  // The tree shows the feed once start-up has read the preview settings.
  await waitFor(async () => /\b1\b/.test(await app.page.textContent("#status-feeds")), { what: "library loaded" });
  const ids = new Map();
  for (const r of (await app.host.invoke("load_articles", { scope: "all", id: null, query: null })).ok) ids.set(r[2], r[0]);
  const frame = await shellFrame(app.page);
  const open = async (title) => {
    await openArticle(app.page, ids.get(title));
    await shownTitle(frame, title);
  };
  return {
    ...app, feed, frame, open, external,
    async close() {
      await app.close();
      await feed.close();
    },
  };
}

// Marks the shell's window: a reload of the shell loses the mark.
const markShell = (frame) => frame.evaluate(() => { window.__mark = "kept"; });
const shellMark = async (page) => (await shellFrame(page)).evaluate(() => window.__mark || null);

test("an article shows its title, date, rows, link and cleaned content", async () => {
  const v = await setup();
  try {
    await v.open("Parts");
    const shown = await v.frame.evaluate(() => ({
      title: document.querySelector("h1.art-title").textContent,
      meta: document.querySelector(".meta").innerText.split("\n").map((s) => s.trim()).filter(Boolean),
      link: document.querySelector(".ext-link").getAttribute("href"),
      linkText: document.querySelector(".ext-link").textContent,
      linkIcon: !!document.querySelector(".ext-link svg"),
      pixel: !!document.querySelector("#pixel"),
    }));
    assert.equal(shown.title, "Parts");
    assert.deepEqual(shown.meta, ["2024-05-01 08:30", "Authors: Ada Lovelace, Charles Babbage", "Categories: one, two"]);
    assert.equal(shown.link, "http://127.0.0.1/parts");
    assert.equal(shown.linkText, "Open original article");
    assert.ok(shown.linkIcon);
    assert.equal(shown.pixel, false, "a 1-pixel image is dropped");
    // A picture under 100 pixels wide turns small once loaded; a wide one stays wide.
    await waitFor(() => v.frame.evaluate(() => {
      const imgs = [...document.querySelectorAll(".content img")];
      return imgs.length === 2 && imgs.every((i) => i.complete) &&
        imgs[0].className.includes("wide") && imgs[1].className.includes("small");
    }), { what: "wide and small images" });

    await v.open("No address");
    const bare = await v.frame.evaluate(() => ({
      metaShown: getComputedStyle(document.querySelector(".meta")).display !== "none",
      linkShown: getComputedStyle(document.querySelector(".ext-link")).display !== "none",
      href: document.querySelector(".ext-link").hasAttribute("href"),
      content: document.querySelector(".content").innerHTML,
    }));
    assert.deepEqual(bare, { metaShown: false, linkShown: false, href: false, content: "" });
  } finally {
    await v.close();
  }
});

test("with remote images blocked no image is requested and embedded images stay", async (t) => {
  for (const blockRemote of [true, false]) {
    await t.test(blockRemote ? "blocked" : "allowed", async () => {
      const v = await setup({ blockRemote });
      try {
        const thumbs = () => v.external.filter((u) => u.includes("/vi/"));
        await v.open("Images");
        await v.open("Video");
        // The player's thumbnail is asked for once the frame has laid it out; leaving the article
        // before that may cancel the request.
        if (!blockRemote) await waitFor(() => thumbs().length > 0, { what: "the video thumbnail asked for" });
        await v.open("Images");
        // What the frame asks for comes in after the article is shown: the wanted pictures are
        // waited for, and a blocked article gets the same time to ask for one wrongly.
        await v.frame.evaluate(() => new Promise((r) => setTimeout(r, 300)));
        if (!blockRemote) {
          await waitFor(() => ["/img/remote.png", "/img/source.png", "/img/lazy.png"]
            .every((p) => v.feed.imageRequests().some((r) => r.path === p)), { what: "the pictures asked for" });
        } else {
          await waitFor(() => v.frame.evaluate(() => !!document.querySelector("#embedded")?.complete),
                        { what: "the embedded picture decoded" });
        }
        const imagePaths = v.feed.imageRequests().map((r) => r.path).sort();
        const policy = await v.frame.evaluate(() =>
          document.querySelector('meta[http-equiv="Content-Security-Policy"]').content);
        const imgSrc = policy.split("; ").find((d) => d.startsWith("img-src "));
        const embedded = await v.frame.evaluate(() => {
          const img = document.querySelector("#embedded");
          return img && { complete: img.complete, width: img.naturalWidth, srcset: img.getAttribute("srcset") };
        });
        if (blockRemote) {
          assert.deepEqual(imagePaths, []);
          assert.ok(!imgSrc.split(" ").includes("*"), imgSrc);
          assert.deepEqual(embedded, { complete: true, width: 4, srcset: null });
          assert.deepEqual(thumbs(), [], "no video thumbnail");
          const left = await v.frame.evaluate(() => ({
            pictures: document.querySelectorAll(".content picture, .content image").length,
            poster: document.querySelectorAll("[poster], [background]").length,
            style: document.querySelectorAll('.content [style*="url"]').length,
            // The policy would stop these too; the sanitiser must not leave them.
            remote: [...document.querySelectorAll(".content img, .content source")]
              .filter((i) => !/^(data|blob):/i.test(i.getAttribute("src") || "") || i.hasAttribute("srcset")).length,
          }));
          assert.deepEqual(left, { pictures: 0, poster: 0, style: 0, remote: 0 });
        } else {
          // The same article without the block asks for its pictures (the picture's source wins over
          // its img), the lazy one included.
          for (const p of ["/img/remote.png", "/img/source.png", "/img/lazy.png"]) assert.ok(imagePaths.includes(p), p);
          assert.ok(imgSrc.split(" ").includes("*"), imgSrc);
          assert.deepEqual(thumbs(), [`https://i.ytimg.com/vi/${VID}/hqdefault.jpg`]);
          // The thumbnail that failed to load is hidden.
          await waitFor(() => v.frame.evaluate(() =>
            getComputedStyle(document.querySelector(".yt-thumb img") || document.body).display === "none" ||
            !document.querySelector(".yt-thumb img")), { what: "hidden thumbnail" });
        }
      } finally {
        await v.close();
      }
    });
  }
});

test("links open in the browser and never in the frame", async () => {
  const v = await setup();
  try {
    await v.open("Parts");
    const opened = async (n) => waitFor(async () => {
      const list = await v.host.get("/test/opened");
      return list.length >= n ? list : null;
    }, { what: `${n} opened addresses` });
    await v.frame.locator("#plain").click();
    assert.deepEqual(await opened(1), [v.feed.url + "/next"]);
    await v.frame.locator("#plain").click({ button: "middle" });
    await opened(2);
    await v.frame.locator(".ext-link").click();
    const list = await opened(3);
    assert.deepEqual(list.slice(1), [v.feed.url + "/next", "http://127.0.0.1/parts"]);
    // A right click opens the shell's menu, not the link.
    await v.frame.locator("#plain").click({ button: "right" });
    await v.page.locator("#popup-layer .menu").waitFor();
    // The focus is in the frame; the menu still answers its keys.
    await v.page.keyboard.press("Escape");
    assert.equal(await v.page.locator("#popup-layer .menu").count(), 0);
    // A relative address goes out made absolute against the shell's base, the page's own.
    await v.frame.locator("#rel").click();
    assert.equal((await opened(4))[3], v.host.url + "/relative/x");
    assert.equal(await v.frame.evaluate(() => location.href), "about:srcdoc");
    assert.equal(v.feed.requests.filter((r) => r.path === "/next").length, 0, "the frame never loaded the link");
  } finally {
    await v.close();
  }
});

test("video links become players; addresses in attributes or right after a tag stay", async () => {
  const v = await setup();
  try {
    await v.open("Video");
    const got = await v.frame.evaluate(() => ({
      players: [...document.querySelectorAll(".content .yt-embed iframe")].map((f) => ({
        src: f.getAttribute("src"), fs: f.hasAttribute("allowfullscreen"), loading: f.getAttribute("loading"),
      })),
      links: [...document.querySelectorAll(".content a.yt-link")].map((a) => [a.getAttribute("href"), a.textContent]),
      afterTag: [...document.querySelectorAll(".content p")].some((p) => p.textContent === "https://youtu.be/dQw4w9WgXcQ"),
      attr: document.querySelector(".content span[title]").getAttribute("title"),
      short: !!document.querySelector(".content #short:not(.yt-link)"),
    }));
    const embed = `https://youtube.com/embed/${VID}`;
    assert.deepEqual(got.players, [
      { src: embed, fs: true, loading: "lazy" },
      { src: embed, fs: true, loading: "lazy" },
    ]);
    assert.deepEqual(got.links, [
      [`https://www.youtube.com/watch?v=${VID}`, "▶ Watch this"],
      [`https://youtu.be/${VID}`, `https://youtu.be/${VID}`],
    ]);
    assert.ok(got.afterTag, "an address right after a tag stays text");
    assert.equal(got.attr, `see https://youtu.be/${VID} now`);
    assert.ok(got.short, "a link without an 11-character id stays a link");
    await v.frame.locator(".content a.yt-link").first().click();
    await waitFor(async () => (await v.host.get("/test/opened")).length === 1, { what: "player link opened" });
  } finally {
    await v.close();
  }
});

test("the light/dark switch and the image style change the shell in place; remote images rebuild it", async () => {
  const v = await setup();
  try {
    await v.open("Parts");
    await markShell(v.frame);
    const look = () => v.frame.evaluate(() => ({
      root: document.documentElement.className,
      bg: getComputedStyle(document.body).backgroundColor,
    }));

    await v.page.locator("#theme-switch").click();
    assert.deepEqual(await look(), { root: "dark", bg: "rgb(51, 51, 51)" });
    assert.equal(await v.page.getAttribute("#theme-switch", "aria-checked"), "true");
    assert.ok(await v.page.evaluate(() => document.getElementById("viewer-wrap").classList.contains("dark")));
    await waitFor(async () => (await v.host.invoke("get_setting", { key: "article_view_dark", default: "" })).ok === "1",
                  { what: "dark look stored" });
    assert.equal(await shellMark(v.page), "kept");

    // The settings dialog, as a person changes them: Edit, Settings…, a field, Save.
    const inSettings = async (change) => {
      await v.page.locator('#menubar [data-menu="edit"]').click();
      await v.page.locator("#popup-layer .menu .mi", { hasText: "Settings…" }).click();
      const dlg = v.page.locator(".dialog .settings");
      await dlg.waitFor();
      await change(dlg);
      await v.page.locator('.dialog [data-r="ok"]').click();
      await v.page.locator(".dialog .settings").waitFor({ state: "detached" });
    };
    await inSettings((dlg) => dlg.locator("select.set-image").selectOption("thumbnail"));
    await waitFor(async () => (await look()).root === "dark img-thumb", { what: "thumbnail style" });
    const thumbWidth = await v.frame.evaluate(() => document.querySelector(".content img.wide").getBoundingClientRect().width);
    assert.ok(thumbWidth <= 260, `thumbnail width ${thumbWidth}`);
    assert.equal(await shellMark(v.page), "kept");

    await inSettings((dlg) => dlg.locator(".set-block-remote").click());
    assert.equal((await v.host.invoke("get_setting", { key: "block_remote_images", default: "" })).ok, "1");
    // The shell's document is replaced while this looks: a look that meets the navigation looks again.
    await waitFor(async () => (await shellMark(v.page).catch(() => "reloading")) === null, { what: "shell rebuilt" });
    const frame = await shellFrame(v.page);
    await shownTitle(frame, "Parts");
    assert.equal(await frame.evaluate(() => document.documentElement.className), "dark img-thumb");
    assert.equal(await frame.evaluate(() => document.querySelectorAll(".content img").length), 0);

    // Back to light: the switch again, still without a reload.
    await markShell(frame);
    await v.page.locator("#theme-switch").click();
    assert.equal(await frame.evaluate(() => document.documentElement.className), "img-thumb");
    assert.equal(await shellMark(v.page), "kept");
    await v.page.screenshot({ path: path.join(shotsDir(), "viewer-look.png") });
  } finally {
    await v.close();
  }
});

test("a picture and a video are saved to the file the dialog answered", async () => {
  const v = await setup();
  const dir = await mkdtemp(path.join(tmpdir(), "tidemoor-media-"));
  try {
    const dlg = {
      answer: (p) => v.host.post("/test/dialog-answers", [p]),
      shown: () => v.host.get("/test/dialogs"),
    };
    await v.open("Media");
    const menuLabels = () => v.page.locator("#popup-layer .menu .mi-text").allTextContents();
    const choose = (label) => v.page.locator("#popup-layer .menu .mi", { hasText: label }).click();
    const status = () => v.page.textContent("#status-label");
    const cases = [
      { sel: "#pic", label: "Save image as…", name: "wide photo.png", filter: { name: "Images", extensions: ["png"] },
        bytes: WIDE_PNG_BYTES, copy: true },
      { sel: "#datapic", label: "Save image as…", name: "immagine.png", filter: { name: "Images", extensions: ["png"] },
        bytes: PNG_BYTES, copy: false },
      { sel: "#clip", label: "Save video as…", name: "clip.webm", filter: { name: "Videos", extensions: ["webm"] },
        bytes: VIDEO_BYTES, copy: true },
    ];
    let dialogs = 0;
    for (const c of cases) {
      const target = path.join(dir, "saved-" + c.name);
      await dlg.answer(target);
      await v.frame.locator(c.sel).click({ button: "right" });
      const labels = await menuLabels();
      assert.deepEqual(labels, [c.label, ...(c.copy ? ["Copy address"] : []),
                                "Select all", "Copy article link", "Remove article"]);
      await choose(c.label);
      // The path sits in a left-to-right isolate.
      await waitFor(async () => (await status()) === `Saved: \u2066${target}\u2069`, { what: `saved ${c.name}` });
      assert.deepEqual(await readFile(target), c.bytes);
      const shown = (await dlg.shown())[dialogs++];
      assert.deepEqual(shown, { kind: "save", title: "Save as", defaultName: c.name,
                                filters: [c.filter, { name: "All files", extensions: ["*"] }] });
    }
    // A cancelled dialog saves nothing and leaves the status as it was.
    await dlg.answer(null);
    await v.frame.locator("#pic").click({ button: "right" });
    await choose("Save image as…");
    await waitFor(async () => (await dlg.shown()).length === dialogs + 1, { what: "cancelled dialog" });
    // The host has answered; the page has taken the answer after one more round trip.
    await settle(v.page);
    assert.equal(await status(), `Saved: \u2066${path.join(dir, "saved-clip.webm")}\u2069`);
    // A failed download shows the error; the file is not created.
    const missing = path.join(dir, "missing.png");
    await dlg.answer(missing);
    await v.frame.locator("#gone").click({ button: "right" });
    await choose("Save image as…");
    await waitFor(async () => /^Error: /.test(await status()), { what: "save error" });
    await assert.rejects(stat(missing));
  } finally {
    await v.close();
    await rm(dir, { recursive: true, force: true });
  }
});

test("the shell's menu offers copying a selection and the article link", async () => {
  const v = await setup();
  try {
    await v.open("Parts");
    const labels = () => v.page.locator("#popup-layer .menu .mi-text").allTextContents();
    await v.frame.locator(".content p").first().click({ button: "right" });
    assert.deepEqual(await labels(), ["Select all", "Copy article link", "Remove article"]);
    await v.page.locator("#popup-layer .menu .mi", { hasText: "Select all" }).click();
    assert.match(await v.frame.evaluate(() => String(document.getSelection())), /Body text\./);
    await v.frame.locator(".content p").first().click({ button: "right" });
    assert.deepEqual(await labels(), ["Copy"]);
    // A press in the shell closes the page's menus.
    await v.frame.locator("h1.art-title").click();
    assert.equal(await v.page.locator("#popup-layer .menu").count(), 0);
  } finally {
    await v.close();
  }
});

test("keys pressed in the preview act as in the window", async () => {
  const v = await setup();
  try {
    await v.open("Parts");
    await markShell(v.frame);
    await v.frame.locator(".content p").first().click();
    // Browser keys do nothing there either: no reload of the shell or the page.
    for (const key of ["Control+r", "F3", "Control+p", "Control+u"]) await v.page.keyboard.press(key);
    assert.equal(await shellMark(v.page), "kept");
    const runs = async () => (await v.host.get("/test/events")).filter((e) => e.event === "refresh-done").length;
    const before = await runs();
    await v.page.keyboard.press("F5");
    await waitFor(async () => (await runs()) > before, { what: "refresh from F5 in the preview" });
    await v.page.keyboard.press("Control+q");
    await waitFor(async () => (await v.host.get("/test/quit")).requested, { what: "quit from Ctrl+Q in the preview" });
  } finally {
    await v.close();
  }
});

test("removing from the preview's menu removes the open article only", async () => {
  const v = await setup();
  try {
    await v.host.invoke("set_setting", { key: "confirm_delete_article", value: "0" });
    await v.open("Video");
    const ids = new Map((await v.host.invoke("load_articles", { scope: "all", id: null, query: null })).ok.map((r) => [r[2], r[0]]));
    // A checked row is a target of the list's actions, not of the preview's.
    await v.page.locator(`#article-rows tr[data-id="${ids.get("Parts")}"] .chk`).click();
    await v.frame.locator("h1.art-title").click({ button: "right" });
    await v.page.locator("#popup-layer .menu .mi", { hasText: "Remove article" }).click();
    await waitFor(async () => {
      const left = (await v.host.invoke("load_articles", { scope: "all", id: null, query: null })).ok.map((r) => r[2]);
      return !left.includes("Video") && left.includes("Parts") && left.length === ARTICLES.length - 1;
    }, { what: "only the open article removed" });
  } finally {
    await v.close();
  }
});
